// Text forms of the compiler's records: what "%v" prints for them in the log.
#include <string>
#include <vector>

#include "compiler/lexer.h"
#include "compiler/parse_shortcodes.h"
#include "compiler/parse_templates.h"
#include "compiler/parser.h"
#include "compiler/shortcodes.h"
#include "util/quote.h"

namespace compiler {

namespace {

// Two spaces a level; a depth of 0 or less adds nothing.
void appendIndent(std::string& out, int d) {
  for (int i = 0; i < d; ++i) out += "  ";
}

}  // namespace

const char* lexTypeLabel(LexType t) {
  switch (t) {
    // appendWithIndent prints an error token's value alone and returns before asking for a label.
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
  // Reached only by a value that no case names. The switch has no default, so a compiler can warn
  // when a new LexType is left out.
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
  out += std::to_string(s.char_ - 1);
  out += "\n";
  appendIndent(out, d);
  out += "  attributes[\n";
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
  // A shortcode whose tail is still to be written: d is its depth and i the next content node to
  // print, so its parent can go on where it stopped once a nested one is done.
  struct Frame {
    const compiler::Shortcode* s;
    int d;
    size_t i;
  };
  std::vector<Frame> stack{{this, d, 0}};
  appendShortcodeHead(out, *this, d);
  while (!stack.empty()) {
    Frame& f = stack.back();
    // Also true at once for a shortcode without content, whose tail then follows its head
    // directly.
    if (f.i >= f.s->content.size()) {
      appendShortcodeTail(out, f.d);
      stack.pop_back();
      continue;
    }
    // The index moves on before anything is pushed: push_back may move the frames and leave f
    // dangling, so f must not be used after it.
    const ContentNode& n = f.s->content[f.i++];
    if (n.IsText()) {
      n.Token().appendWithIndent(out, f.d + 2);
    } else if (n.IsShortcode()) {
      // Two levels deeper puts nested content one step inside the "content[" line: from depth 0 a
      // nested shortcode starts four spaces in, and one nested in that starts eight in.
      int nd = f.d + 2;
      appendShortcodeHead(out, n.Shortcode(), nd);
      stack.push_back({&n.Shortcode(), nd, 0});
    }
  }
  return out;
}

std::string Shortcode::String() const { return stringWithIndent(0); }

std::string Lexer::String() const {
  std::string out = "\nLexer[\n  ";
  if (!name_.empty()) {
    out += "(";
    out += name_;
    out += ") ";
  }
  out += "\n  State: ";
  out += state;
  out += "\n  Pos: ";
  out += std::to_string(pos_);
  out += "\n  Line: ";
  out += std::to_string(line_);
  out += "\n  Char: ";
  out += std::to_string(linePos_);
  out += "\n]";
  return out;
}

std::string Parser::String() const { return "Parser[]"; }

std::string ParserShortcode::String() const {
  std::string out = "ParserShortcode[\n  output[\n";
  // Only names are listed, for finished and open tags alike; Shortcode::String gives the whole
  // tree of one.
  for (const Shortcode& s : output) {
    out += "    [";
    out += s.name;
    out += "]\n";
  }
  out += "  ],\n  openTags[\n";
  for (const auto& s : openTags) {
    out += "    [";
    out += s->name;
    out += "]\n";
  }
  out += "  ],\n";
  return out;
}

// Fixed text, as for Parser: nothing of the parser's state is shown.
std::string ParserTemplate::String() const { return "ParserTemplate[\n  ],\n"; }

}  // namespace compiler
