#include "compiler/widgets.h"

#include <cstdlib>

#include "compiler/pages.h"
#include "compiler/parse_templates.h"
#include "compiler/templates.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/unicode.h"
#include "util/fs.h"

namespace compiler {

namespace {

MarkupCache widgetCache;

// Parses widget markup, known by the calling page's file, and caches it under
// s's name as written unless another worker did so first (or the cache was
// emptied since the look-up that gave gen). No lock is held while parsing.
std::shared_ptr<const Markup> parseWidget(std::string_view data, const Shortcode& s, uint64_t gen) {
  return widgetCache.Insert(s.name, Markup::Parse(data, s.file.str()), gen);
}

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
      // The expanded block would replace this very entry: expand it in place.
      evaluateNode(written);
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
    evaluateNode(expanded);
    shortcodes[lower] = std::move(expanded);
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
  if (isListCall(s)) return renderList(s);
  uint64_t gen = 0;
  std::shared_ptr<const Markup> nodes = widgetCache.Find(s.name, gen);
  if (!nodes) {
    std::string data = fetchWidgetTemplate(s.name);
    if (data.empty()) {
      logger::Errorf("Unable to render widget: [%s] %s - line %d, char %d", s.name, s.file.str(), s.line,
                     s.char_);
      return LexToken{LEX_ERROR, std::string(), s.line, s.char_, s.file};
    }
    nodes = parseWidget(data, s, gen);
  }
  std::string out;
  for (size_t i = 0; i < nodes->nodes.size(); ++i) {
    const ContentNode& n = nodes->nodes[i];
    if (n.IsText()) {
      out += n.Token().Value;
      continue;
    }
    if (!n.IsShortcode()) continue;
    const Shortcode& ph = n.Shortcode();
    const std::string& key = nodes->keys[i];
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
  widgetCache.Clear();
  logger::Infof("Widget cache flushed");
}

}  // namespace compiler
