#include "compiler/page/calls.h"

#include <algorithm>

#include "compiler/markup/diagnostics.h"
#include "compiler/markup/shortcodes.h"
#include "compiler/page/checks.h"
#include "compiler/page/conditionals.h"
#include "compiler/site/dates.h"
#include "compiler/site/page_list.h"
#include "compiler/page/pages.h"
#include "compiler/site/pagination.h"
#include "compiler/site/site_index.h"
#include "compiler/site/taxonomy.h"
#include "compiler/page/widget_render.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace compiler {

namespace {

bool listsOn(const Features& f) { return f.SiteLists; }
bool datesOn(const Features& f) { return f.SiteDates; }
bool paginationOn(const Features& f) { return f.SitePagination; }
// Conditionals come with the "site" section; without one [IF] is any widget.
bool siteOn(const Features& f) { return f.SiteSection; }

std::string expandList(const Page& p, const Shortcode& s, const CallAttributes*) { return RenderList(p, s); }

std::string expandTerms(const Page& p, const Shortcode& s, const CallAttributes* from) {
  return RenderTaxonomyCall(p, s, from);
}

// [DATE/] standing for itself: the date of the widget call it is written in
// (a listed page's), else the page's, written as asked. A page with no date
// leaves it empty, as any placeholder nothing fills.
std::string expandDate(const Page& p, const Shortcode& s, const CallAttributes* from) {
  // In a widget file, the widget's call has the date or nothing does.
  if (from) {
    auto d = from->find("date");
    return d == from->end() ? std::string() : RenderDate(*p.features, s, d->second);
  }
  // Page text is expanded before the header's attributes become the page
  // variables.
  if (const CallAttributes* head = HeaderAttributes(p.shortcodes)) {
    auto d = head->find("date");
    if (d != head->end()) return RenderDate(*p.features, s, d->second);
  }
  std::string_view value;
  if (!p.lookupValue(s.name, "date", Page::FromVariables | Page::FromDefaults | Page::FromGlobals, value)) return {};
  return RenderDate(*p.features, s, value);
}

std::string expandPrev(const Page& p, const Shortcode& s, const CallAttributes*) {
  return RenderNeighbour(p, s, false);
}
std::string expandNext(const Page& p, const Shortcode& s, const CallAttributes*) {
  return RenderNeighbour(p, s, true);
}

// The pager: the widget file pager, rendered for the page (a split page's
// part variables reach it), wherever it is written.
std::string expandPager(const Page& p, const Shortcode& s, const CallAttributes*) {
  return RenderCalls(p, s, s.name, {s.attributes});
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
    if (p.part.Split() && IsPartVariable(key))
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

const std::vector<BuiltinCall>& BuiltinCalls() {
  static const std::vector<BuiltinCall> calls = {
      // name, switch, widget file, without content only, places, expansion
      {kListCall, listsOn, false, false, kEveryPlace, expandList},
      {kTagLinksCall, TaxonomiesOn, false, false, kEveryPlace, expandTerms},
      {kTermPagesCall, TaxonomiesOn, false, false, kEveryPlace, expandTerms},
      {kTermListCall, TaxonomiesOn, false, false, kEveryPlace, expandTerms},
      {"date", datesOn, false, true, kEveryPlace, expandDate},
      {"pager", paginationOn, true, false, kEveryPlace, expandPager},
      {"prev_page", listsOn, false, false, kEveryPlace, expandPrev},
      {"next_page", listsOn, false, false, kEveryPlace, expandNext},
      {"if", siteOn, false, false, kEveryPlace, ExpandIf},
      {"else", siteOn, false, true, kEveryPlace, ExpandElse},
  };
  return calls;
}

const BuiltinCall* FindBuiltin(const Features& f, const Shortcode& s) {
  for (const BuiltinCall& c : BuiltinCalls()) {
    if (s.name.size() != c.name.size() || !util::EqualFoldASCII(s.name, c.name)) continue;
    if (!c.on(f) || (c.emptyOnly && !s.content.empty())) continue;
    if (WidgetFileExists(s.name) != c.isWidgetFile) return nullptr;
    return &c;
  }
  return nullptr;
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
  bool needsIndex = call.expand != expandDate && call.expand != ExpandIf && call.expand != ExpandElse;
  if (needsIndex && !p.index) return {};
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
  logger::Warningf("%s:%d:%d: %s", s.file.str(), s.line, s.char_, problem);
  WarnOnStderr(s, problem);
}

void WarnOnStderr(const Shortcode& s, const std::string& problem) {
  std::string text;
  (void)util::ReadFile(s.file.str(), text);
  SourceText src(s.file.str(), text);
  ParseReport r{&src, nullptr};
  Diagnostic d = src.At(r.Before(s.line, s.char_), Severity::Warning, problem);
  (void)util::WriteAll(2, d.Text() + "\n", "stderr");
}

}  // namespace compiler
