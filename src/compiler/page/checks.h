#pragma once
// The strict build's checks of a page as it is rendered: widgets and
// templates that cannot be found (with the files looked for and the nearest
// existing name), problems of the template and widget files the page uses,
// told with the place that used them, and the end of the page, when its
// diagnostics are reported.

#include <string>

#include "compiler/markup/diagnostics.h"

#include "constants/features.h"

namespace compiler {

using constants::Features;

struct Markup;
struct Page;
struct Shortcode;

// An error at the call s of a widget that has no markup; file is the widget
// file that was found (and is empty), or empty when none was.
void WidgetMissing(SourceCheck& check, const Shortcode& s, const std::string& file);
// An error at the page's header tag (or the page itself) for a template that
// cannot be read.
void TemplateMissing(SourceCheck& check, const Page& p, const std::string& name);
// The problem of a template name that a folder of site.templates (key, as
// written) chose and that cannot be read, naming config.json's key.
std::string FolderTemplateMissing(const std::string& name, const std::string& key);
// The problems found in markup, each told as called from "from": the calls
// that led to it, innermost first, as "file:line:col" joined with ", ".
void UsedMarkup(SourceCheck& check, const Markup& m, const std::string& from);
// Where the page uses its template: its header tag, or the page itself.
std::string TemplateSite(const SourceCheck& check, const Page& p);
// An error (or another severity) at a call ph written in a template or widget
// file, or in the page.
void CallError(SourceCheck& check, const Shortcode& ph, std::string message, const std::string& from,
               Severity severity = Severity::Error);
// With nested widgets, a warning at a placeholder ph that nothing filled when
// its name is within two edits of a widget's (a misspelt call such as
// [SITE_FOOTR/]); the placeholders pages commonly leave empty are not told.
void UnfilledPlaceholder(const constants::Features& f, SourceCheck& check, const Shortcode& ph, const std::string& from);
// With lists, a sitemap or a feed, a header date that cannot be read: an
// error at the header tag in a strict build (check), else a warning in the
// log naming the page's path.
void CheckDate(SourceCheck* check, const Page& p, const std::string& path);
// An error at a list call s that cannot be expanded (a missing folder or
// widget, a bad attribute).
void ListError(SourceCheck& check, const Shortcode& s, const std::string& problem, const std::string& from);
// Reports the page's diagnostics.
void FinishPage(SourceCheck& check, BuildTally* tally);

}  // namespace compiler
