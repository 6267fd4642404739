/*
 * Loads layout files, parses them into nodes and fills their placeholders from a page. GetTemplate
 * asks the shared cache first and falls back to createTemplate, which reads, parses and inserts;
 * Render then walks the nodes in order. Parsing runs without the cache lock, so a look-up hands
 * out a generation number that Insert compares, which keeps markup read before a flush out of the
 * emptied cache.
 */
#include "compiler/templates.h"

#include <mutex>

#include "compiler/checks.h"
#include "compiler/pages.h"
#include "compiler/parse_templates.h"
#include "compiler/widget_render.h"
#include "compiler/widgets.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/unicode.h"
#include "util/fs.h"

namespace compiler {

namespace {

MarkupCache templateCache;

// Makes keys as long as nodes, with an empty string at each text node, so one index serves both.
// It has to run after parsing, and spares Render from lower-casing names on every page.
void setKeys(Markup& m) {
  m.keys.resize(m.nodes.size());
  for (size_t i = 0; i < m.nodes.size(); ++i)
    if (m.nodes[i].IsShortcode()) m.keys[i] = util::ToLower(m.nodes[i].Shortcode().name);
}

// Parses markup with parse; a strict build (SiteStrict) collects the
// problems, located in the file, instead of logging them.
template <class F>
std::shared_ptr<Markup> parseWith(std::string_view data, const std::string& name, F parse) {
  auto m = std::make_shared<Markup>();
  if (constants::SiteStrict) {
    SourceCheck check(name, data);
    CheckUTF8(check.report);
    m->nodes = parse(data, name, &check.report);
    m->problems = std::move(check.list);
  } else {
    m->nodes = parse(data, name, nullptr);
  }
  setKeys(*m);
  return m;
}

std::shared_ptr<Markup> parseMarkup(std::string_view data, const std::string& name) {
  return parseWith(data, name, ParseTemplate);
}

}  // namespace

std::shared_ptr<const Markup> Markup::Parse(std::string_view data, const std::string& name) {
  return parseMarkup(data, name);
}

std::shared_ptr<const Markup> Markup::ParseWidget(std::string_view data, const std::string& name,
                                                  const std::string& file) {
  std::shared_ptr<Markup> m;
  if (constants::SiteNestedWidgets) {
    // Widget calls written in a widget can hold content.
    m = parseWith(data, name, ParseWidgetCalls);
  } else {
    m = parseMarkup(data, name);
  }
  m->file = file;
  return m;
}

// gen is set on a miss too, under the same lock as the look-up, so the caller can pass it to
// Insert once its parsing is done.
std::shared_ptr<const Markup> MarkupCache::Find(const std::string& key, uint64_t& gen) const {
  std::shared_lock lock(mu_);
  gen = gen_;
  auto it = store_.find(key);
  return it == store_.end() ? nullptr : it->second;
}

std::shared_ptr<const Markup> MarkupCache::Insert(const std::string& key, std::shared_ptr<const Markup> m,
                                                  uint64_t gen) {
  std::unique_lock lock(mu_);
  // A flush since the look-up makes gen stale: with gen 3 and gen_ now 4, the caller still gets
  // its markup but nothing is stored.
  if (gen != gen_) return m;
  // If another thread stored this key first, try_emplace keeps that entry, and the caller gets the
  // earlier markup instead of its own.
  auto [it, added] = store_.try_emplace(key, std::move(m));
  return it->second;
}

void MarkupCache::Clear() {
  std::map<std::string, std::shared_ptr<const Markup>, std::less<>> old;
  {
    // The swap and the new generation share one lock, so no Insert can meet the emptied map with
    // the old number.
    std::unique_lock lock(mu_);
    old.swap(store_);
    ++gen_;
  }
  // The old entries are freed here, outside the lock.
}

bool appendFrom(std::string& out, const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return false;
  out += it->second;
  return true;
}

void appendFlat(std::string& out, const Shortcode& s) {
  for (const ContentNode& n : s.content) {
    if (n.IsText()) out += n.Token().Value;
    else if (n.IsShortcode()) out += n.Shortcode().flattenText();
  }
}

util::Error GetTemplate(const std::string& name, Template& out) {
  std::string path = constants::DirTemplates + name + ".tmpl";
  if (!util::StaysBelow(name + ".tmpl")) {
    out = Template();
    return util::Error::Op("open", path, "outside " + constants::DirTemplates);
  }
  uint64_t gen = 0;
  if (auto m = templateCache.Find(path, gen)) {
    out = Template();
    out.content = std::move(m);
    return {};
  }
  return createTemplate(path, out);
}

util::Error createTemplate(const std::string& path, Template& out) {
  // Taken before the read: a number fetched afterwards could hide a flush in between and let old
  // text into the new generation.
  uint64_t gen = 0;
  (void)templateCache.Find(path, gen);  // the generation the file is read in
  out = Template();
  std::string data;
  // Below the templates folder no link is followed: it could lead anywhere.
  util::Error e = path.starts_with(constants::DirTemplates)
                      ? util::ReadFileBelow(constants::DirTemplates, path.substr(constants::DirTemplates.size()), data)
                      : util::ReadFile(path, data);
  if (e) {
    // A refused link is logged in strict builds as well; without strict, the general warning
    // follows it.
    if (util::IsLinkRefused(e)) logger::ErrorErr("Unable to Load Template: ", e);
    // A strict build tells it at the page that names the template.
    if (!constants::SiteStrict) logger::Warningf("Unable to Load Template: %v", path);
    return e;
  }
  out.content = templateCache.Insert(path, Markup::Parse(data, path), gen);
  return {};
}

void FlushTemplateCache() {
  templateCache.Clear();
  logger::Infof("Template cache flushed");
}

std::string Template::Render(const Page& p) const {
  std::string out;
  if (!content) return out;
  const std::vector<ContentNode>& nodes = content->nodes;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const ContentNode& n = nodes[i];
    if (n.IsText()) {
      out += n.Token().Value;
      continue;
    }
    if (!n.IsShortcode()) continue;
    const Shortcode& s = n.Shortcode();
    std::string_view env;
    if (p.lookupEnv(s.name, env)) {
      out += env;
      continue;
    }
    const std::string& key = content->keys[i];
    auto sc = p.shortcodes.find(key);
    // A block of the page ends the search even when its text is empty, so variables and defaults
    // are not consulted.
    if (sc != p.shortcodes.end()) {
      appendFlat(out, sc->second);
      continue;
    }
    if (appendFrom(out, p.variables, key) || appendFrom(out, constants::Defaults, key) ||
        appendFrom(out, constants::Globals, key))
      continue;
    // With nested widgets, a placeholder nothing fills may name a widget file.
    if (constants::SiteNestedWidgets && WidgetRenderer(p).RenderPlaceholder(s, out)) continue;
    // Only a placeholder without content is reported as unfilled; otherwise its own content serves
    // as the fallback text appended next.
    if (p.check && s.content.empty()) UnfilledPlaceholder(*p.check, s, TemplateSite(*p.check, p));
    appendFlat(out, s);
  }
  return out;
}

}  // namespace compiler
