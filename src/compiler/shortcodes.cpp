#include "compiler/shortcodes.h"

#include <utility>

namespace compiler {

const std::string& FileName::str() const {
  static const std::string empty;
  return p_ ? *p_ : empty;
}

std::shared_ptr<compiler::Shortcode> ContentNode::takeShortcode() {
  if (!IsShortcode()) return nullptr;
  auto p = std::move(std::get<2>(v_));
  v_ = std::monostate{};
  return p;
}

Shortcode::~Shortcode() {
  // A nested shortcode owned by nothing else would be destroyed inside this
  // destructor, and its own nested ones inside that: take them out first and
  // destroy them one at a time, each already stripped of its children.
  std::vector<std::shared_ptr<compiler::Shortcode>> pending;
  auto unlink = [&pending](std::vector<ContentNode>& list) {
    for (ContentNode& n : list) {
      if (!n.IsShortcode() || n.ShortcodePtr().use_count() != 1) continue;
      pending.push_back(n.takeShortcode());
    }
  };
  unlink(content);
  while (!pending.empty()) {
    std::shared_ptr<compiler::Shortcode> s = std::move(pending.back());
    pending.pop_back();
    unlink(s->content);
  }
}

std::string Shortcode::flattenText() const {
  std::string out;
  struct Frame {
    const compiler::Shortcode* s;
    size_t i;
  };
  std::vector<Frame> stack{{this, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.i >= f.s->content.size()) {
      stack.pop_back();
      continue;
    }
    const ContentNode& n = f.s->content[f.i++];
    if (n.IsText())
      out += n.Token().Value;
    else if (n.IsShortcode())
      stack.push_back({&n.Shortcode(), 0});
  }
  return out;
}

}  // namespace compiler
