#pragma once
// The strict build's checks of a page as it is rendered: widgets and
// templates that cannot be found (with the files looked for and the nearest
// existing name), problems of the template and widget files the page uses,
// told with the place that used them, and the end of the page, when its
// diagnostics are reported.

#include <string>

#include "compiler/diagnostics.h"

namespace compiler {

struct Markup;
struct Page;
struct Shortcode;

// An error at the call s of a widget that has no markup; file is the widget
// file that was found (and is empty), or empty when none was.
void WidgetMissing(SourceCheck& check, const Shortcode& s, const std::string& file);
// An error at the page's header tag (or the page itself) for a template that
// cannot be read.
void TemplateMissing(SourceCheck& check, const Page& p, const std::string& name);
// The problems found in markup, each told as called from the call s (a
// widget) or from the page's header tag (s null: the page's template).
void UsedMarkup(SourceCheck& check, const Markup& m, const Page& p, const Shortcode* s);
// Reports the page's diagnostics and counts the page.
void FinishPage(SourceCheck& check, BuildTally* tally);

}  // namespace compiler
