#pragma once
// The build stage's telling of the problems its units return: each on
// standard error and in the log at its level, counted by the build's summary.

#include "compiler/markup/diagnostics.h"

namespace compiler {

// Tells every problem of list in order and empties it.
void TellProblems(Problems& list);

}  // namespace compiler
