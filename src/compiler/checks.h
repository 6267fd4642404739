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
// The problems found in markup, each told as called from "from": the calls
// that led to it, innermost first, as "file:line:col" joined with ", ".
void UsedMarkup(SourceCheck& check, const Markup& m, const std::string& from);
// Where the page uses its template: its header tag, or the page itself.
std::string TemplateSite(const SourceCheck& check, const Page& p);
// An error at a call ph written in a template or widget file, or in the page.
void CallError(SourceCheck& check, const Shortcode& ph, std::string message, const std::string& from);
// Reports the page's diagnostics and counts the page.
void FinishPage(SourceCheck& check, BuildTally* tally);

}  // namespace compiler
