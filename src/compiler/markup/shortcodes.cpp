/*
 * Holds the copying, destruction and text forms of the shortcode tree, and the rules that
 * recognise the header tag. Walks over the tree keep their own stack instead of recursing, so
 * nesting depth does not use up the call stack. Copies of nodes and of shortcodes both go through
 * copyHead and copyContent, and the assignments build a full copy before moving it in. The header
 * functions that take raw source look at its bytes without a lexer and leave the name to
 * IsHeaderTagName.
 */
#include "compiler/markup/shortcodes.h"

#include <string>
#include <utility>
#include <vector>

#include "constants/constants.h"
#include "util/quote.h"
#include "util/unicode.h"

namespace compiler {

const std::string& FileName::str() const {
  // The result is a reference, so the empty name needs an object that outlives the call.
  static const std::string empty;
  return p_ ? *p_ : empty;
}

std::shared_ptr<compiler::Shortcode> ContentNode::takeShortcode() {
  if (!IsShortcode()) return nullptr;
  auto p = std::move(std::get<2>(v_));
  // Moving the pointer out leaves the variant holding a null shortcode; without this reset
  // IsShortcode would still be true and Shortcode() would dereference null.
  v_ = std::monostate{};
  return p;
}

namespace {

// The fields of s but its content.
void copyHead(Shortcode& to, const Shortcode& from) {
  // A field added to Shortcode has to be added here too, or copies lose it.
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
      // The raw pointer stays good after the move below, which hands over ownership but leaves the
      // shortcode where it is. Siblings are filled last first, but each list is written in one
      // pass, so source order is kept.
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
  // Copying the variant itself would make both nodes share one shortcode, and a change through one
  // would show in the other.
  auto s = std::make_shared<compiler::Shortcode>();
  copyHead(*s, o.Shortcode());
  copyContent(*s, o.Shortcode());
  v_ = std::move(s);
}

ContentNode& ContentNode::operator=(const ContentNode& o) {
  // The temporary selects the move assignment, so this does not call itself. As the copy is
  // complete before the old value goes, a node may be assigned from one nested below it.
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
      // A count above 1 means someone else holds the shortcode too; it is left in place and lives
      // on with its children.
      if (n.IsShortcode() && std::get<2>(n.v_).use_count() == 1) pending.push_back(n.takeShortcode());
    }
  };
  unlink(content);
  while (!pending.empty()) {
    // Taken out of pending before unlink adds to it, since growing the vector would invalidate a
    // reference to its last element. For a holding b holding c, destroying a queues b; b queues c
    // and dies childless, then c goes.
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
    // The index moves on before a push, which may relocate the frames and leave f dangling. When
    // the nested frame is done, the walk resumes at the next sibling: "x", a shortcode holding
    // "y", then "z" gives "xyz".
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
  // Other letter cases count only when the setting itself is in small letters: "head" would take
  // "HEAD", while a setting of "Head" takes just "Head".
  return constants::TagHeader == util::ToLower(constants::TagHeader) && util::ToLower(name) == constants::TagHeader;
}

bool StartsWithHeaderTag(std::string_view source) {
  size_t n = constants::TagHeader.size();
  // The n + 2 bytes are the "[", the name and one byte after it, so reading that byte below stays
  // in range. The byte keeps a longer name that merely begins with the header's from matching.
  if (source.size() < n + 2 || source[0] != '[' || !IsHeaderTagName(std::string(source.substr(1, n)))) return false;
  char after = source[1 + n];
  return after == ']' || after == '/' || after == ' ' || after == '\t' || after == '\n' || after == '\r';
}

size_t HeaderTagLength(std::string_view source) {
  if (!StartsWithHeaderTag(source)) return 0;
  // The end of the opening tag: the first "]" outside a quoted value.
  bool quoted = false;
  size_t i = 1 + constants::TagHeader.size();
  for (; i < source.size(); ++i) {
    char c = source[i];
    // A backslash hides the next byte, so an escaped quote does not end the value.
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ']' && !quoted) {
      break;
    }
  }
  if (i >= source.size()) return 0;
  // For a four-letter name, "[head/]" stops at i = 6 and gives 7.
  if (source[i - 1] == '/') return i + 1;
  // The closing tag must repeat the name in the letter case of the opening one. The first match
  // ends the header: in "[head]x[/head]y" it is found at 7, and 7 + 7 gives 14.
  std::string close = "[/" + std::string(source.substr(1, constants::TagHeader.size())) + "]";
  size_t end = source.find(close, i + 1);
  return end == std::string_view::npos ? i + 1 : end + close.size();
}

// The text forms of tokens and shortcodes: what "%v" prints for them in the log.

namespace {

void appendIndent(std::string& out, int d) {
  // One unit of depth is two spaces.
  for (int i = 0; i < d; ++i) out += "  ";
}

}  // namespace

const char* lexTypeLabel(LexType t) {
  switch (t) {
    case LEX_ERROR: return "";
    case LEX_OPEN_TAG: return "Open Tag";
    case LEX_OPEN_TAG_CLOSE: return "Close Open Tag";
    case LEX_CLOSE_TAG: return "Close Tag";
    case LEX_CLOSE_TAG_CLOSE: return "Self Enclosed Tag";
    case LEX_END: return "End Tag";
    case LEX_ATTR: return "Attribute";
    case LEX_VALUE: return "Value";
    case LEX_ASSIGN: return "Assignment";
    case LEX_TEXT: return "Text";
    case LEX_EOF: return "End of File";
  }
  return "Unknown";
}

void LexToken::appendWithIndent(std::string& out, int d) const {
  if (Type == LEX_ERROR) {
    out += Value;
    return;
  }
  // The opening line is never indented, whatever the depth.
  out += "LexToken[\n";
  appendIndent(out, d);
  out += "  Type: ";
  out += lexTypeLabel(Type);
  out += "\n";
  appendIndent(out, d);
  out += "  Value: \"";
  out += Value;
  out += "\"\n";
  appendIndent(out, d);
  out += "  File: ";
  out += util::QuoteControl(File.str());  // a name never starts a line of its own
  out += "\n";
  appendIndent(out, d);
  out += "  Line: ";
  out += std::to_string(Line);
  out += "\n";
  appendIndent(out, d);
  out += "  Char: ";
  out += std::to_string(Char);
  out += "\n";
  appendIndent(out, d);
  out += "],\n";
}

std::string LexToken::stringWithIndent(int d) const {
  std::string out;
  appendWithIndent(out, d);
  return out;
}

std::string LexToken::String() const { return stringWithIndent(0); }

namespace {

void appendShortcodeHead(std::string& out, const Shortcode& s, int d) {
  appendIndent(out, d);
  out += "ShortCode[\n";
  appendIndent(out, d);
  out += "  ";
  out += s.name;
  out += ",\n";
  appendIndent(out, d);
  out += "  Path: ";
  out += util::QuoteControl(s.file.str());
  out += ",\n";
  appendIndent(out, d);
  out += "  Line: ";
  out += std::to_string(s.line);
  out += "\n";
  appendIndent(out, d);
  out += "  Char: ";
  // char_ is the column after the "[", so 5 prints as 4, the bracket's own.
  out += std::to_string(s.char_ - 1);
  out += "\n";
  appendIndent(out, d);
  out += "  attributes[\n";
  // Attributes print in key order, not source order, because the map sorts them.
  for (const auto& [k, v] : s.attributes) {
    appendIndent(out, d);
    out += "    [";
    out += k;
    out += ": '";
    out += v;
    out += "']\n";
  }
  appendIndent(out, d);
  out += "  ],\n";
  appendIndent(out, d);
  out += "  content[\n";
}

void appendShortcodeTail(std::string& out, int d) {
  appendIndent(out, d);
  out += "  ],\n";
  appendIndent(out, d);
  out += "],\n";
}

}  // namespace

std::string Shortcode::stringWithIndent(int d) const {
  // Nested shortcodes are walked with an explicit stack, so any depth is safe.
  std::string out;
  struct Frame {
    const compiler::Shortcode* s;
    int d;
    size_t i;
  };
  std::vector<Frame> stack{{this, d, 0}};
  appendShortcodeHead(out, *this, d);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.i >= f.s->content.size()) {
      appendShortcodeTail(out, f.d);
      stack.pop_back();
      continue;
    }
    const ContentNode& n = f.s->content[f.i++];
    if (n.IsText()) {
      // Two units deeper, as "content[" already stands one unit inside its shortcode: at depth 0
      // it has two spaces and its entries four.
      n.Token().appendWithIndent(out, f.d + 2);
    } else if (n.IsShortcode()) {
      int nd = f.d + 2;
      appendShortcodeHead(out, n.Shortcode(), nd);
      stack.push_back({&n.Shortcode(), nd, 0});
    }
  }
  return out;
}

std::string Shortcode::String() const { return stringWithIndent(0); }

}  // namespace compiler
