#pragma once
// Where a widget's markup is found, and the widget cache: the parsed markup
// of every widget file read so far, keyed by the widget's name in lower
// case. Widget expansion itself is a set of Page operations (pages.h) carried
// out by widget_render.h's WidgetRenderer.

#include <memory>
#include <string>

#include "constants/features.h"

namespace compiler {

struct Markup;
struct Page;
class Problems;

// The markup a widget call renders and where it came from.
struct WidgetSource {
  std::shared_ptr<const Markup> markup;
  std::string file;  // the widget file it was read from; empty for other sources
};

// Finds the markup of the widget called name (as written) for page p: the
// environment, p's variables, Defaults, Globals, then the widget files. Only
// markup read from a widget file is cached. False, with a warning, when there
// is none. Parse messages name the file known as caller.
bool FindWidget(const Page& p, const std::string& name, const std::string& caller, WidgetSource& out);
// Like FindWidget, but only widget files count, and nothing is told when
// there is none: a template or widget placeholder naming no widget file is
// not an error. A file that may not be read is an error in problems, when
// given.
bool FindWidgetFile(const constants::Features& f, const std::string& name, const std::string& caller, WidgetSource& out,
                    Problems* problems = nullptr);

// True when a widget file of the name (any case) exists. Remembered until the
// cache is emptied, so that the built-in calls, which ask at every call, cost
// one look-up per name and build.
bool HasWidgetFile(const std::string& name);

// Empties the widget cache (and what HasWidgetFile remembers); markup
// already handed out stays valid.
void FlushWidgetCache();

}  // namespace compiler
