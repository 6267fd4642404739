#include "compiler/page/calls.h"

#include <algorithm>

#include "compiler/markup/diagnostics.h"
#include "compiler/markup/shortcodes.h"
#include "compiler/page/checks.h"
#include "compiler/page/conditionals.h"
#include "compiler/page/page_facts.h"
#include "compiler/page/pages.h"
#include "compiler/page/widgets.h"
#include "compiler/page/pictures.h"
#include "compiler/page/widget_render.h"
#include "compiler/markup/sources.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace compiler {

namespace {

// Conditionals come with the "site" section; without one [IF] is any widget.
bool siteOn(const Features& f) { return f.SiteSection; }

// One heading level of a [TOC/] attribute (1 to 6), or 0 after telling why
// it cannot be one.
int tocLevel(const Page& p, const Shortcode& s, const char* key, int unset) {
  auto a = s.attributes.find(key);
  if (a == s.attributes.end()) return unset;
  const std::string& v = a->second;
  if (v.size() != 1 || v[0] < '1' || v[0] > '6') {
    CallProblem(p, s, "[" + s.name + "] " + key + "=\"" + v + "\" is no heading level: 1 to 6");
    return 0;
  }
  return v[0] - '0';
}

// The table of contents of the page's Markdown headings from level from to
// level to (2 and 3 unless asked), empty when none is in range.
std::string expandToc(const Page& p, const Shortcode& s, const CallAttributes*) {
  int from = tocLevel(p, s, "from", 2), to = tocLevel(p, s, "to", 3);
  if (!from || !to) return {};
  if (from > to) {
    CallProblem(p, s, "[" + s.name + "] from=\"" + std::to_string(from) + "\" is past to=\"" + std::to_string(to) +
                          "\": no heading is in range");
    return {};
  }
  return TocHtml(p.headings, from, to);
}

// The table: the rows added (AddBuiltinCalls), then the page's own.
std::vector<BuiltinCall>& table() {
  static std::vector<BuiltinCall> calls = {
      // name, switch, widget file, without content only, places, expansion
      {"if", siteOn, false, false, kEveryPlace, ExpandIf},
      {"else", siteOn, false, true, kEveryPlace, ExpandElse},
      {"toc", siteOn, false, true, kEveryPlace, expandToc, nullptr, nullptr, true},
      {"image", PicturesOn, false, false, kEveryPlace, ExpandImage},
  };
  return calls;
}

// How deep built-in calls are expanded within each other on this thread.
thread_local size_t depth = 0;

const char* placeName(CallPlace at) {
  switch (at) {
    case CallPlace::Page: return "page text";
    case CallPlace::Template: return "a template";
    case CallPlace::Layout: return "a layout";
    case CallPlace::Widget: return "a widget file";
  }
  return "";
}

}  // namespace

Filled Resolve(const Page& p, const Shortcode& ph, const std::string& key, const FillScope& scope) {
  Filled f;
  auto text = [&](FillFrom from, std::string_view v) {
    f.from = from;
    f.text = v;
    // A [DATE/] is written as a date from the layers of values (a widget's
    // environment too; a template's is written as it is).
    f.dated = from == FillFrom::CallAttribute || from == FillFrom::PageVariable || from == FillFrom::Default ||
              from == FillFrom::Global || (from == FillFrom::Env && scope.call);
    return f;
  };
  if (scope.callContent && key == "content") return text(FillFrom::CallContent, {});
  if (scope.call) {
    if (auto a = scope.call->find(key); a != scope.call->end()) return text(FillFrom::CallAttribute, a->second);
    // A split page's part variables reach its widgets too, for a pager.
    if (p.site && p.site->WidgetsSee(key))
      if (auto v = p.variables.find(key); v != p.variables.end()) return text(FillFrom::PartVariable, v->second);
  }
  std::string_view value;
  if (p.lookupEnv(ph.name, value)) return text(FillFrom::Env, value);
  if (scope.layoutContent && key == "content") {
    f.own = scope.layoutContent;
    return text(FillFrom::LayoutContent, *scope.layoutContent);
  }
  if (scope.template_) {
    if (auto sc = p.shortcodes.find(key); sc != p.shortcodes.end()) {
      f.block = &sc->second;
      f.from = FillFrom::PageBlock;
      return f;
    }
  }
  if (scope.layoutBlocks) {
    if (auto b = scope.layoutBlocks->find(key); b != scope.layoutBlocks->end()) {
      f.own = &b->second;
      return text(FillFrom::LayoutBlock, b->second);
    }
  }
  if (scope.template_ && p.lookupValue(ph.name, key, Page::FromVariables, value))
    return text(FillFrom::PageVariable, value);
  if (auto d = constants::Defaults.find(key); d != constants::Defaults.end()) return text(FillFrom::Default, d->second);
  if (auto g = constants::Globals.find(key); g != constants::Globals.end()) return text(FillFrom::Global, g->second);
  return f;
}

const std::vector<BuiltinCall>& BuiltinCalls() { return table(); }

void AddBuiltinCalls(const std::vector<BuiltinCall>& rows) { table().insert(table().begin(), rows.begin(), rows.end()); }

const BuiltinCall* FindBuiltin(const Features& f, const Shortcode& s) {
  for (const BuiltinCall& c : BuiltinCalls()) {
    if (s.name.size() != c.name.size() || !util::EqualFoldASCII(s.name, c.name)) continue;
    if (!c.on(f) || (c.emptyOnly && !s.content.empty())) continue;
    if (HasWidgetFile(s.name) != c.isWidgetFile) return nullptr;
    return &c;
  }
  return nullptr;
}

const BuiltinCall* FillWriter(const Features& f, const Shortcode& ph, const std::string& key) {
  for (const BuiltinCall& c : BuiltinCalls())
    if (c.fill && c.name == key && c.on(f) && (!c.emptyOnly || ph.content.empty())) return &c;
  return nullptr;
}

const BuiltinCall* FindCallBeforeLayers(const Features& f, const Shortcode& s) {
  if (s.attributes.empty()) return nullptr;
  // Only the names of such calls are worth the whole look-up.
  bool named = std::any_of(BuiltinCalls().begin(), BuiltinCalls().end(), [&](const BuiltinCall& c) {
    return c.attributesFirst && s.name.size() == c.name.size() && util::EqualFoldASCII(s.name, c.name);
  });
  if (!named) return nullptr;
  const BuiltinCall* call = FindBuiltin(f, s);
  return call && call->attributesFirst ? call : nullptr;
}

std::vector<std::string> BuiltinNames(const Features& f) {
  std::vector<std::string> out;
  for (const BuiltinCall& c : BuiltinCalls())
    if (!c.isWidgetFile && c.on(f)) out.emplace_back(c.name);
  return out;
}

bool IsBuiltinName(const Features& f, std::string_view name) {
  std::string lower = util::ToLower(name);
  return std::any_of(BuiltinCalls().begin(), BuiltinCalls().end(),
                     [&](const BuiltinCall& c) { return !c.isWidgetFile && c.name == lower && c.on(f); });
}

std::string ExpandBuiltin(const BuiltinCall& call, const Page& p, const Shortcode& s, CallPlace at,
                          const CallAttributes* from) {
  if (!(call.places & static_cast<unsigned>(at))) {
    CallProblem(p, s, "[" + s.name + "] cannot stand in " + placeName(at));
    return {};
  }
  // Lists and terms need the site's index; without one the call was never
  // built in (a page rendered on its own).
  if (call.ready && !call.ready(p)) return {};
  if (depth >= WidgetChain::kMaxDepth) {
    CallProblem(p, s, "[" + s.name + "] is not rendered: built-in calls nested more than " +
                          std::to_string(WidgetChain::kMaxDepth) + " deep");
    return {};
  }
  ++depth;
  std::string out = call.expand(p, s, from);
  --depth;
  return out;
}

size_t BuiltinDepth() { return depth; }

void CallProblem(const Page& p, const Shortcode& s, const std::string& problem) {
  if (p.check) {
    bool own = s.file.str() == p.check->src.File();
    CallError(*p.check, s, problem, own ? std::string() : TemplateSite(*p.check, p));
    return;
  }
  if (!p.problems) return;
  p.problems->Warningf("%s:%d:%d: %s", s.file.str(), s.line, s.char_, problem);
  p.problems->Terminal(WarningAt(s, problem));
}

std::string WarningAt(const Shortcode& s, const std::string& problem) {
  std::string text;
  (void)util::ReadFile(s.file.str(), text);
  SourceText src(s.file.str(), text);
  ParseReport r{&src, nullptr};
  Diagnostic d = src.At(r.Before(s.line, s.char_), Severity::Warning, problem);
  return d.Text();
}

}  // namespace compiler
