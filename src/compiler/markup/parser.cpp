/*
 * Runs a builder's states over the tokens of one source. Run calls whatever state the last one
 * returned; the states pull tokens with nextToken, or with nextInTag inside an opening tag. There
 * the strict checks see a token first, then readAttrToken moves its text into the tag.
 * ScanHeaderAttributes does without a builder and reads the lexer directly, but shares
 * readAttrToken, so attributes come out the same.
 */
#include "compiler/markup/parser.h"

#include "compiler/markup/diagnostics.h"
#include "util/unicode.h"

namespace compiler {

Parser NewParser(Lexer* lex, Builder* b) { return Parser(lex, b); }

void Parser::Run() {
  ParseStateMachine state = builder->start();
  while (state) state = state(*this);
}

LexToken& Parser::nextToken() {
  if (lexer && lexer->Next(current)) return current;
  // The input has ended: every further call gives LEX_EOF again.
  eof_ = LexToken{};
  // Rebuilt on every call, since a state may have changed the token handed out before.
  eof_.Type = LEX_EOF;
  return eof_;
}

// For [a X="1"], "a" becomes the name, "X" sets attributes["x"] to the empty text and lastAttr to
// "X", then the value replaces the empty text with "1". A name given again starts empty again.
void readAttrToken(Shortcode* current, std::string& lastAttr, LexToken& tok, Problems* problems) {
  if (tok.Type == LEX_VALUE) {
    if (current) current->attributes[util::ToLower(lastAttr)] = std::move(tok.Value);
    return;
  }
  if (!current) {
    if (problems) problems->Warningf("Parse Assign Attribute: %v", tok);
  } else if (current->name.empty()) {
    current->name = std::move(tok.Value);
  } else {
    current->attributes[util::ToLower(tok.Value)] = std::string();
    // Moved last, because the key above is still made from tok.Value.
    lastAttr = std::move(tok.Value);
  }
}

void TagBuilder::ParseSource(std::string_view input, const std::string& name, ParseReport* r) {
  Lexer lex = NewLexer(input, name);
  lex.report = r;
  report = r;
  Parser parser = NewParser(&lex, this);
  parser.Run();
}

void TagBuilder::openTag(const LexToken& tok) {
  current = std::make_shared<Shortcode>();
  current->file = tok.File;
  current->line = tok.Line;
  current->char_ = tok.Char;
}

LexToken* TagBuilder::nextInTag(Parser& p) {
  LexToken& tok = p.nextToken();
  // Must come before the switch: readAttrToken empties the token and fills in the tag's name, and
  // the checks tell a tag's name from an attribute's by that name still being empty.
  if (report) checks_.See(*report, p, tok, current.get(), lastAttr);
  switch (tok.Type) {
    case LEX_ATTR:
    case LEX_VALUE:
      readAttrToken(current.get(), lastAttr, tok, problems);
      return nullptr;
    case LEX_ASSIGN:
      return nullptr;
    case LEX_CLOSE_TAG:
    case LEX_CLOSE_TAG_CLOSE:
    case LEX_EOF:
      // Points into the parser, so it holds only until the next token is read.
      return &tok;
    default:
      if (!report && problems) problems->Warningf("Unexpected token in attributes: %v", tok);
      return nullptr;
  }
}

void AttrCheck::See(ParseReport& r, const Parser& p, const LexToken& tok, const Shortcode* current,
                    const std::string& lastAttr) {
  auto missingValue = [&] {
    r.Error(assignAt, "attribute " + lastAttr + " has no quoted value after =: expected " + lastAttr + "=\"...\"");
  };
  switch (tok.Type) {
    case LEX_ASSIGN:
      // In x== the first "=" is reported as lacking its value and the second then waits for one.
      if (pendingAssign) missingValue();
      else if (!named)
        r.Error(r.src->Offset(tok.Line, tok.Char),
                "a value with no attribute name before its =: expected name=\"...\"");
      pendingAssign = true;
      named = false;
      assignAt = r.src->Offset(tok.Line, tok.Char);
      return;
    case LEX_VALUE:
      named = false;
      if (!pendingAssign)
        r.Error(p.lexer ? p.lexer->QuoteStart() : r.Before(tok.Line, tok.Char),
                "a quoted value with no attribute name before it: expected name=\"...\"");
      pendingAssign = false;
      return;
    case LEX_ATTR:
    case LEX_CLOSE_TAG:
    case LEX_CLOSE_TAG_CLOSE:
    case LEX_EOF:
      // In [a x= y] the error comes when "y" is read, yet names x and points at the "=", as
      // lastAttr has not taken "y" yet.
      if (pendingAssign) missingValue();
      pendingAssign = false;
      // The first word of a tag is its name, not an attribute's.
      named = tok.Type == LEX_ATTR && current && !current->name.empty();
      return;
    default: {
      std::string name = current ? current->name : std::string();
      std::string what = tok.Type == LEX_OPEN_TAG_CLOSE ? "[/" : tok.Value;
      r.Error(r.Before(tok.Line, tok.Char),
              "unexpected " + what + " inside the tag [" + name + "]: expected an attribute or ]");
      return;
    }
  }
}

std::string Parser::String() const { return "Parser[]"; }

// A lexer pass that keeps the names of the blocks open and stops right after
// the header's opening tag.
bool ScanHeaderAttributes(std::string_view text, const std::string& name, std::map<std::string, std::string>& attrs) {
  Lexer lex(text, name);
  LexToken tok;
  enum { Reading, InTag, Closing } state = Reading;
  std::vector<std::string> open;  // the names of the blocks open, innermost last
  Shortcode cur;
  std::string lastAttr;
  while (lex.Next(tok)) {
    switch (state) {
      case Reading:
        if (tok.Type == LEX_OPEN_TAG) {
          cur = Shortcode();
          state = InTag;
        } else if (tok.Type == LEX_OPEN_TAG_CLOSE) {
          state = Closing;
        }
        break;
      case InTag:
        if (tok.Type == LEX_ATTR || tok.Type == LEX_VALUE) {
          readAttrToken(&cur, lastAttr, tok);
        } else if (tok.Type == LEX_CLOSE_TAG || tok.Type == LEX_CLOSE_TAG_CLOSE) {
          // Tested before the push below, so open holds only the blocks around this tag; attrs
          // stays untouched unless the header is found.
          if (open.empty() && IsHeaderTagName(cur.name)) {
            attrs = std::move(cur.attributes);
            return true;
          }
          if (tok.Type == LEX_CLOSE_TAG) open.push_back(std::move(cur.name));
          state = Reading;
        }
        break;
      case Closing:
        // Only the innermost block can be closed, with its name in the same letter case. Any other
        // closing tag is ignored, and Reading passes over its "]".
        if (!open.empty() && open.back() == tok.Value) {
          open.pop_back();
          lex.Next(tok);  // the "]" after the name, whatever it is
        }
        state = Reading;
        break;
    }
  }
  return false;
}

}  // namespace compiler
