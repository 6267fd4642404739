#include "compiler/render/templates.h"

#include <algorithm>
#include <mutex>

#include "compiler/render/checks.h"
#include "compiler/render/pages.h"
#include "compiler/markup/parse_templates.h"
#include "compiler/render/widget_render.h"
#include "compiler/render/widgets.h"
#include "compiler/markup/sources.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/unicode.h"
#include "util/fs.h"

namespace compiler {

namespace {

MarkupCache templateCache;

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

std::shared_ptr<const Markup> MarkupCache::Find(const std::string& key, uint64_t& gen) const {
  std::shared_lock lock(mu_);
  gen = gen_;
  auto it = store_.find(key);
  return it == store_.end() ? nullptr : it->second;
}

std::shared_ptr<const Markup> MarkupCache::Insert(const std::string& key, std::shared_ptr<const Markup> m,
                                                  uint64_t gen) {
  std::unique_lock lock(mu_);
  if (gen != gen_) return m;
  auto [it, added] = store_.try_emplace(key, std::move(m));
  return it->second;
}

void MarkupCache::Clear() {
  std::map<std::string, std::shared_ptr<const Markup>, std::less<>> old;
  {
    std::unique_lock lock(mu_);
    old.swap(store_);
    ++gen_;
  }
  // The old entries are freed here, outside the lock.
}

void appendFlat(std::string& out, const Shortcode& s) {
  for (const ContentNode& n : s.content) {
    if (n.IsText()) out += n.Token().Value;
    else if (n.IsShortcode()) out += n.Shortcode().flattenText();
  }
}

util::Error GetTemplate(const std::string& name, Template& out) {
  std::string path = TemplateFile(name);
  if (!util::StaysBelow(TemplateFileName(name))) {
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
  uint64_t gen = 0;
  (void)templateCache.Find(path, gen);  // the generation the file is read in
  out = Template();
  std::string data;
  // Below the templates folder no link is followed: it could lead anywhere.
  util::Error e = path.starts_with(constants::DirTemplates)
                      ? util::ReadFileBelow(constants::DirTemplates, path.substr(constants::DirTemplates.size()), data)
                      : util::ReadFile(path, data);
  if (e) {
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
  // The bytes of the blocks placed for the first time: the page's own text,
  // which the cap below leaves aside.
  size_t own = 0;
  std::vector<const Shortcode*> placed;
  // Appends what node i renders to out.
  auto render = [&](size_t i) {
    const ContentNode& n = nodes[i];
    if (n.IsText()) {
      out += n.Token().Value;
      return;
    }
    if (!n.IsShortcode()) return;
    const Shortcode& s = n.Shortcode();
    std::string_view env;
    if (p.lookupEnv(s.name, env)) {
      out += env;
      return;
    }
    const std::string& key = content->keys[i];
    auto sc = p.shortcodes.find(key);
    if (sc != p.shortcodes.end()) {
      size_t before = out.size();
      appendFlat(out, sc->second);
      if (std::find(placed.begin(), placed.end(), &sc->second) == placed.end()) {
        placed.push_back(&sc->second);
        own += out.size() - before;
      }
      return;
    }
    if (p.lookupValue(s.name, key, Page::FromVariables | Page::FromDefaults | Page::FromGlobals, env)) {
      out += env;
      return;
    }
    // With nested widgets, a placeholder nothing fills may name a widget file.
    if (constants::SiteNestedWidgets && WidgetRenderer(p).RenderPlaceholder(s, out)) return;
    if (p.check && s.content.empty()) UnfilledPlaceholder(*p.check, s, TemplateSite(*p.check, p));
    appendFlat(out, s);
  };
  // Besides the page's blocks, placed once each, a page is at most
  // SiteMaxPageBytes long: a placeholder that would pass that (a block placed
  // many times over, say) renders empty.
  const size_t cap = static_cast<size_t>(constants::SiteMaxPageBytes);
  bool told = false;
  for (size_t i = 0; i < nodes.size(); ++i) {
    size_t before = out.size(), ownBefore = own;
    render(i);
    if (out.size() - own <= cap) continue;
    out.resize(before);
    own = ownBefore;
    if (told || !nodes[i].IsShortcode()) continue;
    told = true;
    const Shortcode& s = nodes[i].Shortcode();
    std::string why = "more than " + std::to_string(cap) + " bytes in one page besides its blocks";
    if (p.check) CallError(*p.check, s, "[" + s.name + "] is not rendered: " + why, TemplateSite(*p.check, p));
    else logger::Errorf("Unable to render page: %s: [%s] %s - line %d, char %d: %s", p.filepath, s.name, s.file.str(),
                        s.line, s.char_, why);
  }
  return out;
}

}  // namespace compiler
