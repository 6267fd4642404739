#include "compiler/page/widgets.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "compiler/markup/diagnostics.h"
#include "compiler/page/page_facts.h"

#include "compiler/page/pages.h"
#include "compiler/markup/sources.h"
#include "compiler/page/templates.h"
#include "compiler/page/widget_render.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/unicode.h"
#include "util/fs.h"

namespace compiler {

namespace {

// Markup read from widget files, by the widget's name lower-cased (which
// decides the file), and an entry without a file for a name that has none.
// Markup from any other source depends on the page or the environment and is
// never kept here.
MarkupCache widgetCache;

// Counts the emptyings of the cache: what HasWidgetFile found is kept by each
// thread, by the name as written, while the count stays.
std::atomic<uint64_t> existsGeneration{1};

}  // namespace

bool HasWidgetFile(const std::string& name) {
  thread_local uint64_t generation = 0;
  thread_local std::unordered_map<std::string, bool> known;
  uint64_t now = existsGeneration.load(std::memory_order_acquire);
  if (generation != now) {
    known.clear();
    generation = now;
  }
  if (auto it = known.find(name); it != known.end()) return it->second;
  bool found = WidgetFileExists(name);
  known.emplace(name, found);
  return found;
}

bool FindWidgetFile(const Features& f, const std::string& name, const std::string& caller, WidgetSource& out,
                    Problems* problems) {
  std::string key = util::ToLower(name);
  uint64_t gen = 0;
  if (std::shared_ptr<const Markup> m = widgetCache.Find(key, gen)) {
    if (m->file.empty()) return false;  // known to have no widget file
    out.file = m->file;
    out.markup = std::move(m);
    return true;
  }
  for (std::string& file : WidgetFiles(name)) {
    std::string data;
    // No link below the widgets folder is followed: it could lead anywhere.
    if (util::Status e = util::ReadFileBelow(constants::DirWidgets, file.substr(constants::DirWidgets.size()), data); !e.ok()) {
      if (problems && util::IsLinkRefused(e)) problems->ErrorErr("Unable to Load Widget: ", e);
      continue;
    }
    // An empty file is found but has no markup, and is not kept.
    // With nested widgets, messages about a call in the file name the file;
    // a strict build's diagnostics do too.
    const std::string& known = f.SiteNestedWidgets || f.SiteStrict ? file : caller;
    out.markup =
        data.empty() ? nullptr : widgetCache.Insert(key, Markup::ParseWidget(f, data, known, file, problems), gen);
    out.file = std::move(file);
    return true;
  }
  // Remembered until the cache is emptied, so that a placeholder naming no
  // widget costs one look-up per build, not one per page.
  widgetCache.Insert(key, std::make_shared<const Markup>(), gen);
  return false;
}

bool FindWidget(const Page& p, const std::string& name, const std::string& caller, WidgetSource& out) {
  out = WidgetSource();
  std::string_view env;
  std::string lower = util::ToLower(name);
  constexpr unsigned kAll = Page::FromEnv | Page::FromVariables | Page::FromDefaults | Page::FromGlobals;
  if (!p.lookupValue(name, lower, kAll, env)) {
    if (FindWidgetFile(*p.features, name, caller, out, p.problems)) return true;
    if (!p.check && p.problems) p.problems->Warningf("Unable to locate widget [%s]...\n", lower);
    return false;
  }
  if (!env.empty()) out.markup = Markup::ParseWidget(*p.features, env, caller, {}, p.problems);
  return true;
}

namespace {

// The bytes of text and attribute values in the blocks, at any depth.
size_t sourceBytes(const std::map<std::string, Shortcode>& blocks) {
  size_t n = 0;
  std::vector<const Shortcode*> todo;
  for (const auto& [k, s] : blocks) todo.push_back(&s);
  while (!todo.empty()) {
    const Shortcode* s = todo.back();
    todo.pop_back();
    for (const auto& [k, v] : s->attributes) n += v.size();
    for (const ContentNode& c : s->content) {
      if (c.IsText()) n += c.Token().Value.size();
      else if (c.IsShortcode()) todo.push_back(&c.Shortcode());
    }
  }
  return n;
}

}  // namespace

void Page::RenderWidgets() {
  // The page's own text may come out whole beside what widgets add.
  budget.source = sourceBytes(shortcodes);
  WidgetRenderer r(*this);
  // The keys present at the start; the lower-cased entries stored below are
  // not evaluated again.
  std::vector<std::string> keys;
  keys.reserve(shortcodes.size());
  for (const auto& [k, v] : shortcodes) keys.push_back(k);
  for (const std::string& k : keys) {
    std::string lower = util::ToLower(k);
    Shortcode& written = shortcodes[k];
    if (lower == k) {
      // The expanded block would replace this very entry: expand it in place.
      r.ExpandBlock(written);
      continue;
    }
    // The expanded block takes the content over, so the page's text is not
    // copied and the two entries share nothing; the entry as written keeps its
    // name, attributes and place, which is all that is read of it later.
    Shortcode expanded;
    expanded.name = written.name;
    expanded.attributes = written.attributes;
    expanded.file = written.file;
    expanded.line = written.line;
    expanded.char_ = written.char_;
    expanded.content = std::move(written.content);
    written.content.clear();
    r.ExpandBlock(expanded);
    shortcodes[lower] = std::move(expanded);
  }
}

void FlushWidgetCache() {
  widgetCache.Clear();
  existsGeneration.fetch_add(1, std::memory_order_acq_rel);
  ForgetNamedFacts();  // a widget may name a page's facts now
  logger::Infof("Widget cache flushed");
}

}  // namespace compiler
