#pragma once
// The parser driver pulls tokens from a lexer and runs the state machine that
// a builder supplies until the input ends; the builder collects the result.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "compiler/markup/lexer.h"
#include "compiler/markup/shortcodes.h"

namespace compiler {

class Parser;
struct ParseReport;
class Problems;

// A parser state bound to one builder: takes the parser and returns the next
// state; the empty state ends the run.
struct ParseStateMachine {
  using Fn = ParseStateMachine (*)(void* builder, Parser& p);
  Fn fn = nullptr;
  void* builder = nullptr;

  explicit operator bool() const { return fn != nullptr; }
  ParseStateMachine operator()(Parser& p) const { return fn(builder, p); }

  // The state that calls (b->*M)(p).
  template <class B, ParseStateMachine (B::*M)(Parser&)>
  static ParseStateMachine bind(B* b) {
    return ParseStateMachine{[](void* self, Parser& p) { return (static_cast<B*>(self)->*M)(p); }, b};
  }
};

// A builder supplies the states of a parse and keeps its result.
class Builder {
 public:
  virtual ~Builder() = default;
  // Prepares the builder for a run and returns the first state.
  virtual ParseStateMachine start() = 0;
};

class Parser {
 public:
  Parser(Lexer* lex, Builder* b) : lexer(lex), builder(b) {}

  // Runs the builder's states until one ends the run.
  void Run();
  // The next token of the lexer; a LEX_EOF token with every other field empty
  // once the input has ended. The reference stays good until the next call,
  // and a state may move the token's contents out.
  LexToken& nextToken();
  // "Parser[]"
  std::string String() const;

  Lexer* lexer;
  Builder* builder;
  LexToken current;  // the token most recently received

 private:
  LexToken eof_;
};

Parser NewParser(Lexer* lex, Builder* b);

// Reads a LEX_ATTR or LEX_VALUE token inside an opening tag the same way for
// every builder: the first name becomes the tag's name, later names are
// attribute keys (lower-cased) with the empty value, and a value goes to the
// key last read, which lastAttr keeps from tag to tag. With no tag being read
// a name draws "Parse Assign Attribute: %v" (a warning in problems, when
// given) and is ignored.
void readAttrToken(Shortcode* current, std::string& lastAttr, LexToken& tok, Problems* problems = nullptr);

// Looks for the page's header tag in text (known as name) with the page
// reader's rules, without building the page: the first tag outside every
// block whose name IsHeaderTagName takes. Its attributes go to attrs; false
// when there is none.
bool ScanHeaderAttributes(std::string_view text, const std::string& name, std::map<std::string, std::string>& attrs);

// The strict build's checks of the tokens inside an opening tag, the same for
// every builder: "=" must be followed by a quoted value, a quoted value must
// follow "=", and nothing else may stand there.
struct AttrCheck {
  bool pendingAssign = false;  // an "=" waits for its value
  size_t assignAt = 0;         // where that "=" is
  bool named = false;          // the last token was an attribute's name
  // Looks at tok, read in the tag current, before the builder takes it.
  void See(ParseReport& r, const Parser& p, const LexToken& tok, const Shortcode* current,
           const std::string& lastAttr);
};

// What the page and template builders share: the opening tag being read, its
// attributes and their strict checks, the strict build's report, and the run
// of lexer, parser and builder over one source.
class TagBuilder : public Builder {
 public:
  // Runs the builder over input, known as name; with report, the lexer and
  // the builder report problems there (a strict build).
  void ParseSource(std::string_view input, const std::string& name, ParseReport* report);

  std::shared_ptr<Shortcode> current;  // the tag being read
  std::string lastAttr;                // last attribute name, as written

  // The strict build's report: problems become located errors there, in
  // place of the log's messages.
  ParseReport* report = nullptr;
  // Without report, where the problems go as warnings, when given.
  Problems* problems = nullptr;

 protected:
  // Starts the tag that the LEX_OPEN_TAG token tok opens, at tok's place.
  void openTag(const LexToken& tok);
  // Reads the next token inside an opening tag. A name or a value goes into
  // the tag; "=" and an unexpected token (warned of outside a strict build)
  // are passed over; for these it returns nullptr and the tag goes on. The
  // token that ends the tag ("]", "/]") or the input (LEX_EOF) is returned
  // for the builder to act on.
  LexToken* nextInTag(Parser& p);

 private:
  AttrCheck checks_;
};

}  // namespace compiler
