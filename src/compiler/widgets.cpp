#include "compiler/widgets.h"

#include <cstdlib>
#include <mutex>

#include "compiler/pages.h"
#include "compiler/parse_templates.h"
#include "compiler/templates.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/unicode.h"
#include "util/util.h"

namespace compiler {

namespace {

WidgetCache widgetCache;

bool findIn(const std::map<std::string, std::string>& m, const std::string& key, std::string& out) {
  auto it = m.find(key);
  if (it == m.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

bool lookupEnv(const std::string& name, std::string_view& value) {
  // No variable's name holds a NUL byte; getenv would see only the part before it.
  if (name.find('\0') != std::string::npos) return false;
  const char* v = std::getenv(name.c_str());
  if (!v) return false;
  value = v;
  return true;
}

void Page::RenderWidgets() {
  // The keys present at the start; the lower-cased entries stored below are
  // not evaluated again.
  std::vector<std::string> keys;
  keys.reserve(shortcodes.size());
  for (const auto& [k, v] : shortcodes) keys.push_back(k);
  for (const std::string& k : keys) {
    std::string lower = util::ToLower(k);
    Shortcode& written = shortcodes[k];
    if (lower == k) {
      // The expanded copy would replace this very entry: expand it in place.
      evaluateNode(written);
      continue;
    }
    Shortcode copy = written;
    evaluateNode(copy);
    shortcodes[lower] = std::move(copy);
  }
}

void Page::evaluateNode(Shortcode& s) {
  // An explicit stack in place of recursion: each frame is a shortcode whose
  // content is being rebuilt, with the index of the next node to look at.
  struct Frame {
    Shortcode* s;
    size_t next;
    std::vector<ContentNode> built;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&s, 0, {}});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.s->content.size()) {
      ContentNode& n = f.s->content[f.next++];
      if (n.IsText()) {
        f.built.push_back(std::move(n));  // the content is replaced below
      } else if (n.IsShortcode()) {
        // Depth first: the nested call's own content is expanded before the call.
        stack.push_back(Frame{&n.Shortcode(), 0, {}});
      }
      continue;
    }
    Shortcode* done = f.s;
    done->content = std::move(f.built);
    stack.pop_back();
    if (!stack.empty()) stack.back().built.emplace_back(renderWidget(*done));
  }
}

LexToken Page::renderWidget(const Shortcode& s) {
  if (deps) deps->widgets.push_back(s.name);
  std::shared_ptr<const std::vector<ContentNode>> nodes;
  {
    std::shared_lock lock(widgetCache.mu);
    auto it = widgetCache.store.find(s.name);
    if (it != widgetCache.store.end()) nodes = it->second;
  }
  if (!nodes) {
    std::string data = fetchWidgetTemplate(s.name);
    if (data.empty()) {
      logger::Errorf("Unable to render widget: [%s] %s - line %d, char %d", s.name, s.file.str(), s.line,
                     s.char_);
      return LexToken{LEX_ERROR, std::string(), s.line, s.char_, s.file};
    }
    nodes = parseWidget(data, s);
  }
  std::string out;
  for (const ContentNode& n : *nodes) {
    if (n.IsText()) {
      out += n.Token().Value;
      continue;
    }
    if (!n.IsShortcode()) continue;
    const Shortcode& ph = n.Shortcode();
    std::string key = util::ToLower(ph.name);
    if (key == "content") {
      size_t before = out.size();
      appendFlat(out, s);
      if (out.size() != before) continue;
    }
    if (appendFrom(out, s.attributes, key)) continue;
    std::string_view env;
    if (lookupEnv(ph.name, env)) {
      out += env;
      continue;
    }
    if (appendFrom(out, constants::Defaults, key) || appendFrom(out, constants::Globals, key)) continue;
    appendFlat(out, ph);
  }
  return LexToken{LEX_TEXT, std::move(out), s.line, s.char_, s.file};
}

std::shared_ptr<const std::vector<ContentNode>> parseWidget(std::string_view data, const Shortcode& s) {
  auto nodes = std::make_shared<const std::vector<ContentNode>>(ParseTemplate(data, s.file.str()));
  std::unique_lock lock(widgetCache.mu);
  widgetCache.store[s.name] = nodes;
  return nodes;
}

std::string Page::fetchWidgetTemplate(const std::string& name) {
  std::string_view env;
  if (lookupEnv(name, env)) return std::string(env);
  std::string lower = util::ToLower(name);
  std::string out;
  if (findIn(variables, lower, out) || findIn(constants::Defaults, lower, out) ||
      findIn(constants::Globals, lower, out))
    return out;
  if (!util::ReadFile(constants::DirWidgets + lower + ".tmpl", out)) return out;
  std::string folders = lower;
  for (char& c : folders)
    if (c == '_') c = '/';
  if (!util::ReadFile(constants::DirWidgets + folders + ".tmpl", out)) return out;
  logger::Warningf("Unable to locate widget [%s]...\n", lower);
  return std::string();
}

void FlushWidgetCache() {
  std::unique_lock lock(widgetCache.mu);
  widgetCache.store = {};
  logger::Infof("Widget cache flushed");
}

}  // namespace compiler
