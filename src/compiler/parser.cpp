#include "compiler/parser.h"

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

}  // namespace compiler
