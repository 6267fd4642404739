#pragma once
// The lexer cuts one source text into tokens. It is a state machine of three
// states, each examining one character and returning the state for the next.
// It runs on demand: the parser asks for the next token, and the lexer runs its
// states until it has produced one or the input has ended.

#include <string>
#include <string_view>
#include <vector>

#include "compiler/markup/shortcodes.h"

namespace compiler {

struct ParseReport;

// Markup characters.
inline constexpr char TAG_OPEN = '[';
inline constexpr char TAG_CLOSE = ']';
inline constexpr char TAG_ESCAPE = '\\';
inline constexpr char TAG_END = '/';
inline constexpr char TAG_SPACE = ' ';
inline constexpr char TAG_EQUALS = '=';
inline constexpr char TAG_STR_LIT = '"';

// Blank, tab, line feed and carriage return: the only word separators in a tag.
inline bool isWhitespace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

class Lexer;

// A lexer state: takes the lexer and returns the next state; the empty state
// ends the run.
struct LexStateMachine {
  LexStateMachine (*fn)(Lexer&) = nullptr;
  explicit operator bool() const { return fn != nullptr; }
  LexStateMachine operator()(Lexer& l) const { return fn(l); }
};

class Lexer {
 public:
  // input must outlive the lexer; name goes into every token's File.
  Lexer(std::string_view input, std::string name);

  // Runs the states until a token is ready; false once the input has ended and
  // every token has been handed out.
  bool Next(LexToken& out);
  // Runs the lexer to its end and returns every token, in order.
  std::vector<LexToken> Run();

  // "\nLexer[\n  (name) \n  State: ...\n  Pos: ...\n  Line: ...\n  Char: ...\n]"
  std::string String() const;

  // Steps used by the states.
  bool eof() const { return pos_ >= input_.size(); }
  char getChar() const { return pos_ < input_.size() ? input_[pos_] : '\0'; }
  char prevChar() const { return pos_ > 0 && pos_ - 1 < input_.size() ? input_[pos_ - 1] : '\0'; }
  void skip();
  void emit(LexType typ);
  void emitPrev(LexType typ);
  void err(const std::string& msg);
  // Number of bytes collected for the token being built.
  size_t bufferSize() const { return useSide_ ? side_.size() : bufEnd_ - bufStart_; }

  // Ordinary text: takes the run of bytes from the current one that the
  // scanning state would keep without acting (no "[", no backslash), with its
  // line and column counting, and leaves the last of them current.
  void scanPlainText();
  // The same inside a tag, for the rest of a word (up to whitespace or a
  // markup character), and inside a quoted value (up to a quote or backslash).
  void scanPlainWord();
  void scanPlainValue();

  const char* state = "";  // name of the state that runs now, set by each state

  // Where the lexer's errors go in a strict build (the log's information
  // level otherwise), with the places of the last "[" that opened a tag and
  // of the last opening quote.
  ParseReport* report = nullptr;
  void markTag() { tagStart_ = pos_; }
  void markQuote() { quoteStart_ = pos_; }
  size_t QuoteStart() const { return quoteStart_; }
  // At a closing quote: an error when the value ran on past the "]" that
  // ended its tag and onto a later line, which is an opening quote that was
  // never closed. An empty value is sent as one, for the check.
  void checkValue();

 private:
  std::string name_;
  FileName file_;  // name_, shared with every token
  int line_ = 1;
  int linePos_ = 1;
  std::string_view input_;
  size_t pos_ = 0;
  size_t tagStart_ = 0;
  size_t quoteStart_ = 0;

  void output();
  void next();
  void queue(LexType typ, std::string_view value);
  void toSide();
  void takeRun(const bool* stop);

  // The bytes of the token being built: a range of the input while they lie
  // side by side there, else the side buffer (after an escape dropped a byte).
  size_t bufStart_ = 0;
  size_t bufEnd_ = 0;
  bool useSide_ = false;
  std::string side_;
  bool bufEmpty() const { return useSide_ ? side_.empty() : bufStart_ == bufEnd_; }
  std::string_view bufView() const {
    return useSide_ ? std::string_view(side_) : input_.substr(bufStart_, bufEnd_ - bufStart_);
  }
  void bufClear() {
    useSide_ = false;
    side_.clear();
    bufStart_ = bufEnd_ = 0;
  }

  LexStateMachine state_;
  bool started_ = false;
  bool done_ = false;
  // Tokens emitted by the last state call and not yet handed out: three at
  // most (a tag's opening word, an attribute and the closing tag), in a ring
  // of four.
  LexToken ready_[4];
  int readyHead_ = 0;
  int readyCount_ = 0;
};

// A lexer for input, known as name.
Lexer NewLexer(std::string_view input, std::string name);

// The three states ("Scanning Text", "Inside Tag", "Value Assignment").
LexStateMachine lexStateScanning(Lexer& l);
LexStateMachine stateInsideTag(Lexer& l);
LexStateMachine stateValueAssignment(Lexer& l);

}  // namespace compiler
