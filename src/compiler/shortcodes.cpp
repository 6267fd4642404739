#include "compiler/shortcodes.h"

#include <utility>

#include "constants/constants.h"
#include "util/unicode.h"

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

namespace {

// The fields of s but its content.
void copyHead(Shortcode& to, const Shortcode& from) {
  to.name = from.name;
  to.attributes = from.attributes;
  to.file = from.file;
  to.line = from.line;
  to.char_ = from.char_;
}

// Fills to.content with copies of from.content, nested shortcodes copied
// level by level with an explicit stack.
void copyContent(Shortcode& to, const Shortcode& from) {
  std::vector<std::pair<Shortcode*, const Shortcode*>> stack{{&to, &from}};
  while (!stack.empty()) {
    auto [dst, src] = stack.back();
    stack.pop_back();
    dst->content.clear();
    dst->content.reserve(src->content.size());
    for (const ContentNode& n : src->content) {
      if (!n.IsShortcode()) {
        dst->content.push_back(n);  // a token or an empty slot: no shortcode below
        continue;
      }
      auto child = std::make_shared<Shortcode>();
      copyHead(*child, n.Shortcode());
      stack.emplace_back(child.get(), &n.Shortcode());
      dst->content.emplace_back(std::move(child));
    }
  }
}

}  // namespace

ContentNode::ContentNode(const ContentNode& o) {
  if (!o.IsShortcode()) {
    v_ = o.v_;
    return;
  }
  auto s = std::make_shared<compiler::Shortcode>();
  copyHead(*s, o.Shortcode());
  copyContent(*s, o.Shortcode());
  v_ = std::move(s);
}

ContentNode& ContentNode::operator=(const ContentNode& o) {
  if (this != &o) *this = ContentNode(o);
  return *this;
}

Shortcode::Shortcode(const Shortcode& o) {
  copyHead(*this, o);
  copyContent(*this, o);
}

Shortcode& Shortcode::operator=(const Shortcode& o) {
  if (this != &o) *this = Shortcode(o);
  return *this;
}

Shortcode::~Shortcode() {
  // A nested shortcode owned by nothing else would be destroyed inside this
  // destructor, and its own nested ones inside that: take them out first and
  // destroy them one at a time, each already stripped of its children.
  std::vector<std::shared_ptr<compiler::Shortcode>> pending;
  auto unlink = [&pending](std::vector<ContentNode>& list) {
    for (ContentNode& n : list) {
      if (n.IsShortcode() && std::get<2>(n.v_).use_count() == 1) pending.push_back(n.takeShortcode());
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

const Shortcode* FindHeaderTag(const std::map<std::string, Shortcode>& shortcodes) {
  auto it = shortcodes.find(constants::TagHeader);
  return it == shortcodes.end() ? nullptr : &it->second;
}

bool IsHeaderTagName(const std::string& name) {
  if (name == constants::TagHeader) return true;
  return constants::TagHeader == util::ToLower(constants::TagHeader) && util::ToLower(name) == constants::TagHeader;
}

}  // namespace compiler
