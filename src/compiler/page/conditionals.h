#pragma once
// Conditionals: [IF name="x"]shown when x is set[ELSE/]else this[/IF], with
// is="v" (x equals v) and not="x" (x unset or empty). The value is found by
// the one placeholder chain (calls.h), so a condition sees what a
// placeholder of the name written at the same place would render.

#include <cstddef>

#include "compiler/page/calls.h"

namespace compiler {

// The part of an [IF]'s content to render: nodes [begin, end).
struct Branch {
  size_t begin = 0;
  size_t end = 0;
};

// True when s is an [IF] call of this build.
bool IsIfCall(const constants::Features& f, const Shortcode& s);

// The part of [IF] s written at place `at` that page p renders, its value
// looked up in scope. An [IF] with neither name nor not is an error (strict)
// or a warning, and renders nothing.
Branch ChooseBranch(const Page& p, const Shortcode& s, const FillScope& scope, CallPlace at);

// The expansions of the registry's rows: an [IF] reached as a plain call
// renders its chosen part as text; an [ELSE/] reached on its own stands
// outside every [IF].
std::string ExpandIf(const Page& p, const Shortcode& s, const CallAttributes* from);
std::string ExpandElse(const Page& p, const Shortcode& s, const CallAttributes* from);

}  // namespace compiler
