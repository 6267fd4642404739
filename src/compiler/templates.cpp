#include "compiler/templates.h"

#include <mutex>

#include "compiler/pages.h"
#include "compiler/parse_templates.h"
#include "compiler/widgets.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/unicode.h"
#include "util/util.h"

namespace compiler {

namespace {

TemplateCache templateCache;

}  // namespace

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
  {
    std::shared_lock lock(templateCache.mu);
    auto it = templateCache.store.find(path);
    if (it != templateCache.store.end()) {
      out = *it->second;
      return {};
    }
  }
  return createTemplate(path, out);
}

util::Error createTemplate(const std::string& path, Template& out) {
  std::unique_lock lock(templateCache.mu);
  std::string data;
  if (util::Error e = util::ReadFile(path, data)) {
    logger::Warningf("Unable to Load Template: %v", path);
    out = Template();
    return e;
  }
  auto t = std::make_shared<Template>();
  t->content = std::make_shared<const std::vector<ContentNode>>(ParseTemplate(data, path));
  templateCache.store[path] = t;
  out = *t;
  return {};
}

void FlushTemplateCache() {
  std::unique_lock lock(templateCache.mu);
  templateCache.store = {};
  logger::Infof("Template cache flushed");
}

std::string Template::Render(const Page& p) const {
  std::string out;
  if (!content) return out;
  for (const ContentNode& n : *content) {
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
    std::string key = util::ToLower(s.name);
    auto sc = p.shortcodes.find(key);
    if (sc != p.shortcodes.end()) {
      appendFlat(out, sc->second);
      continue;
    }
    if (appendFrom(out, p.variables, key) || appendFrom(out, constants::Defaults, key) ||
        appendFrom(out, constants::Globals, key))
      continue;
    appendFlat(out, s);
  }
  return out;
}

}  // namespace compiler
