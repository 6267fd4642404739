#pragma once
// The records every stage of the shortcode compiler hands on: token kinds,
// tokens, shortcodes and content nodes, with flattenText and the text forms
// that "%v" prints for them.

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace compiler {

enum LexType : int {
  LEX_ERROR = 0,
  LEX_OPEN_TAG,
  LEX_OPEN_TAG_CLOSE,
  LEX_CLOSE_TAG,
  LEX_CLOSE_TAG_CLOSE,
  LEX_END,
  LEX_ATTR,
  LEX_VALUE,
  LEX_ASSIGN,
  LEX_TEXT,
  LEX_EOF,
};

// The label of a kind in the token text form ("Open Tag", ..., "Unknown").
const char* lexTypeLabel(LexType t);

// The name of a source, shared by every token and shortcode made from it, so
// that copying a token never copies the name.
class FileName {
 public:
  FileName() = default;
  FileName(std::string name) : p_(std::make_shared<const std::string>(std::move(name))) {}
  FileName(const char* name) : FileName(std::string(name)) {}
  // The name; the empty text when none was given.
  const std::string& str() const;
  bool empty() const { return !p_ || p_->empty(); }
  friend bool operator==(const FileName& a, const FileName& b) { return a.str() == b.str(); }

 private:
  std::shared_ptr<const std::string> p_;
};

struct LexToken {
  LexType Type = LEX_ERROR;
  std::string Value;  // the token's bytes, escape backslashes removed
  int Line = 0;       // line of the character examined when it was emitted
  int Char = 0;       // column of that character, in bytes
  FileName File;

  // Text form at depth 0; a LEX_ERROR token prints as its Value alone.
  std::string String() const;
  std::string stringWithIndent(int d) const;
  void appendWithIndent(std::string& out, int d) const;
};

struct Shortcode;

// One entry of a content list: empty, a text node (its own token) or a
// shortcode node (a nested shortcode that the node owns). Copying a node
// copies the nested shortcode with everything below it, so a copy never
// changes the original; moving hands the shortcode over.
class ContentNode {
 public:
  ContentNode() = default;
  ContentNode(LexToken tok) : v_(std::move(tok)) {}
  ContentNode(std::shared_ptr<compiler::Shortcode> sc) : v_(std::move(sc)) {
    if (!std::get<2>(v_)) v_ = std::monostate{};
  }
  ContentNode(const ContentNode& o);
  ContentNode(ContentNode&&) noexcept = default;
  ContentNode& operator=(const ContentNode& o);
  ContentNode& operator=(ContentNode&&) noexcept = default;
  ~ContentNode() = default;

  bool IsEmpty() const { return v_.index() == 0; }
  bool IsText() const { return v_.index() == 1; }
  bool IsShortcode() const { return v_.index() == 2; }

  // Only for a text node.
  const LexToken& Token() const { return std::get<1>(v_); }
  LexToken& Token() { return std::get<1>(v_); }
  // Only for a shortcode node.
  const compiler::Shortcode& Shortcode() const { return *std::get<2>(v_); }
  compiler::Shortcode& Shortcode() { return *std::get<2>(v_); }
  // Takes the shortcode out and leaves the node empty; null for other kinds.
  std::shared_ptr<compiler::Shortcode> takeShortcode();

 private:
  friend struct compiler::Shortcode;  // its destructor unlinks what it alone holds
  std::variant<std::monostate, LexToken, std::shared_ptr<compiler::Shortcode>> v_;
};

struct Shortcode {
  std::string name;                               // as written, letter case included
  std::map<std::string, std::string> attributes;  // lower-cased keys
  std::vector<ContentNode> content;               // text and nested shortcodes in source order
  FileName file;                                  // the File of the opening "[" token
  int line = 0;                                   // its Line
  int char_ = 0;                                  // its Char: the column right after the "["

  Shortcode() = default;
  // A copy owns copies of the nested shortcodes; made without recursion, so
  // that any depth is safe.
  Shortcode(const Shortcode& o);
  Shortcode(Shortcode&&) noexcept = default;
  Shortcode& operator=(const Shortcode& o);
  Shortcode& operator=(Shortcode&&) noexcept = default;
  // Unlinks nested shortcodes one by one, so that any depth is safe.
  ~Shortcode();

  // The text of the content: text nodes' values, nested shortcodes flattened.
  std::string flattenText() const;
  std::string String() const;
  std::string stringWithIndent(int d) const;
};

// The page's header tag among its top-level shortcodes: the one whose key is
// the TagHeader setting, letter case included. Once widget expansion has also
// stored each under its lower-cased name, a setting in small letters finds
// the tag in any letter case. nullptr when there is none.
const Shortcode* FindHeaderTag(const std::map<std::string, Shortcode>& shortcodes);
// Whether a tag of the name written is the header tag by the same rule, for
// readers of the source that see names as written.
bool IsHeaderTagName(const std::string& name);
// Whether source opens with the header tag: "[", a name IsHeaderTagName
// takes, then a blank, "/" or "]".
bool StartsWithHeaderTag(std::string_view source);
// The length of the header tag source opens with ("[HEAD .../]" or
// "[HEAD ...]...[/HEAD]", an opening tag never closed counting alone); 0
// when source does not open with one whose opening tag ends.
size_t HeaderTagLength(std::string_view source);

}  // namespace compiler
