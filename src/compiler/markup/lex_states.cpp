// The lexer's three states. Each examines the current character (with the raw
// byte before it) and returns the state for the next character.
#include "compiler/markup/lexer.h"

namespace compiler {

LexStateMachine lexStateScanning(Lexer& l) {
  l.state = "Scanning Text";
  if (l.eof()) {
    l.emitPrev(LEX_TEXT);  // the text so far, without the 0 byte
    return {};
  }
  char curr = l.getChar();
  char prev = l.prevChar();
  if (curr == TAG_OPEN && prev == TAG_ESCAPE) return {lexStateScanning};
  if (curr == TAG_OPEN) {
    l.markTag();
    if (l.bufferSize() > 1) l.emitPrev(LEX_TEXT);
    return {stateInsideTag};
  }
  if (curr == TAG_ESCAPE) {
    l.skip();
    return {lexStateScanning};
  }
  l.scanPlainText();
  return {lexStateScanning};
}

LexStateMachine stateInsideTag(Lexer& l) {
  l.state = "Inside Tag";
  if (l.eof()) {
    l.err("Unexpected EOF inside tag");
    return {};
  }
  char curr = l.getChar();
  char prev = l.prevChar();
  // The character after a "[" sends what came before it as the opening token.
  if (prev == TAG_OPEN && curr != TAG_END) l.emitPrev(LEX_OPEN_TAG);
  // An escaped character is an ordinary one.
  if (prev == TAG_ESCAPE) return {stateInsideTag};

  if (isWhitespace(curr)) {
    l.skip();
    if (!isWhitespace(prev)) l.emit(LEX_ATTR);
    return {stateInsideTag};
  }
  switch (curr) {
    case TAG_STR_LIT:
      l.markQuote();
      l.skip();  // bytes already collected start the value
      return {stateValueAssignment};
    case TAG_END:
      if (prev == TAG_OPEN)
        l.emit(LEX_OPEN_TAG_CLOSE);
      else if (prev != TAG_STR_LIT)
        l.emitPrev(LEX_ATTR);
      return {stateInsideTag};
    case TAG_EQUALS:
      l.emitPrev(LEX_ATTR);
      l.emit(LEX_ASSIGN);
      return {stateInsideTag};
    case TAG_ESCAPE:
      l.skip();
      return {stateInsideTag};
    case TAG_CLOSE:
      if (prev == TAG_END) {
        l.emit(LEX_CLOSE_TAG_CLOSE);
      } else if (isWhitespace(prev) || prev == TAG_STR_LIT) {
        l.emit(LEX_CLOSE_TAG);
      } else {
        l.emitPrev(LEX_ATTR);
        l.emit(LEX_CLOSE_TAG);
      }
      return {lexStateScanning};
    default:
      // The word goes on; a "[" in it waits for the next character, which
      // sends the word so far as an opening token.
      if (curr != TAG_OPEN) l.scanPlainWord();
      return {stateInsideTag};
  }
}

LexStateMachine stateValueAssignment(Lexer& l) {
  l.state = "Value Assignment";
  if (l.eof()) {
    l.err("Unexpected EOF in value assignment");
    return {};
  }
  char curr = l.getChar();
  if (l.prevChar() == TAG_ESCAPE) return {stateValueAssignment};
  if (curr == TAG_STR_LIT) {
    if (l.report) l.checkValue();
    l.emitPrev(LEX_VALUE);  // the value without its quotes
    l.skip();               // the closing quote
    return {stateInsideTag};
  }
  if (curr == TAG_ESCAPE)
    l.skip();
  else
    l.scanPlainValue();
  return {stateValueAssignment};
}

}  // namespace compiler
