/*
 * Drives a builder over the tokens of a lexer: Run calls state after state until one returns an
 * empty state, and the states fetch tokens through nextToken.
 */
#include "compiler/parser.h"

#include "logger/logger.h"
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
  eof_.Type = LEX_EOF;
  return eof_;
}

void readAttrToken(Shortcode* current, std::string& lastAttr, LexToken& tok) {
  if (tok.Type == LEX_VALUE) {
    if (current) current->attributes[util::ToLower(lastAttr)] = std::move(tok.Value);
    return;
  }
  if (!current) {
    logger::Warningf("Parse Assign Attribute: %v", tok);
  } else if (current->name.empty()) {
    current->name = std::move(tok.Value);
  } else {
    // Must come before the move below. An attribute without a value keeps this empty text; a
    // LEX_VALUE that follows replaces it.
    current->attributes[util::ToLower(tok.Value)] = std::string();
    lastAttr = std::move(tok.Value);
  }
}

}  // namespace compiler
