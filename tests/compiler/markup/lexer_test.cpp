/*
 * Checks which tokens the lexer makes of a source, with what values and positions, and what it
 * logs when the input ends inside a tag or a value. Tables of small inputs are flattened to one
 * string per token stream and compared with literals. A second, simpler lexer then runs beside the
 * real one on generated inputs, and the two must agree on tokens and reports. Positions are those
 * of the lexer at the moment of sending, which is the key to reading the expected strings.
 */
#include "compiler/markup/lexer.h"

#include <gtest/gtest.h>

#include "logger/format.h"
#include "support/support.h"

using namespace compiler;
using testsupport::LogCapture;

namespace {

// Kinds without a case of their own, such as an error token, come out as OTHER, so one that slips
// into the stream fails the comparison instead of going unnoticed.
const char* kindName(LexType t) {
  switch (t) {
    case LEX_OPEN_TAG: return "OPEN";
    case LEX_OPEN_TAG_CLOSE: return "OPENCLOSE";
    case LEX_CLOSE_TAG: return "CLOSE";
    case LEX_CLOSE_TAG_CLOSE: return "SELFCLOSE";
    case LEX_ATTR: return "ATTR";
    case LEX_VALUE: return "VALUE";
    case LEX_ASSIGN: return "ASSIGN";
    case LEX_TEXT: return "TEXT";
    default: return "OTHER";
  }
}

// The whole stream as one string: [KIND "value" line:char]...
std::string lexAll(std::string_view input, const std::string& name = "f") {
  Lexer l = NewLexer(input, name);
  std::string out;
  for (const LexToken& t : l.Run()) {
    out += "[";
    out += kindName(t.Type);
    out += " ";
    // Quoting turns line feeds and quotes inside a value into escapes, so a row's expected text
    // stays on one line and the end of a value is clear.
    out += logger::Quote(t.Value);
    out += " " + std::to_string(t.Line) + ":" + std::to_string(t.Char) + "]";
    EXPECT_EQ(t.File.str(), name);
  }
  return out;
}

struct Case {
  const char* name;
  std::string input;
  const char* want;
};

void runCases(const std::vector<Case>& cases) {
  LogCapture cap;  // keeps the EOF reports of some rows off the console
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lexAll(c.input), c.want);
  }
}

}  // namespace

TEST(Lexer, WorkedExamples) {
  // A word is sent when the character after it is read: BUTTON fills columns 2 to 7 and gets 1:8.
  // "=", "]" and "[/" are sent while their own last character is read, so "=" in column 13 gets
  // 1:13, the same as the name before it. A line feed counts as column 1 of the line it opens,
  // which is why HEAD, ended by one, gets 2:1.
  runCases({
      {"button", R"([BUTTON link="#"]My Link[/BUTTON])",
       R"([OPEN "[" 1:2][ATTR "BUTTON" 1:8][ATTR "link" 1:13][ASSIGN "=" 1:13][VALUE "#" 1:16])"
       R"([CLOSE "]" 1:17][TEXT "My Link" 1:25][OPENCLOSE "[/" 1:26][ATTR "BUTTON" 1:33][CLOSE "]" 1:33])"},
      {"self closing", "[NAV_SIDEBAR/]", R"([OPEN "[" 1:2][ATTR "NAV_SIDEBAR" 1:13][SELFCLOSE "/]" 1:14])"},
      {"self closing after a blank", R"([HEAD title="Page Not Found" /])",
       R"([OPEN "[" 1:2][ATTR "HEAD" 1:6][ATTR "title" 1:12][ASSIGN "=" 1:12][VALUE "Page Not Found" 1:28])"
       R"([SELFCLOSE "/]" 1:31])"},
      {"escapes", R"(Price \[1\] [B x="a\"b" on])",
       R"([TEXT "Price [1] " 1:13][OPEN "[" 1:14][ATTR "B" 1:15][ATTR "x" 1:17][ASSIGN "=" 1:17])"
       R"([VALUE "a\"b" 1:23][ATTR "on" 1:27][CLOSE "]" 1:27])"},
      {"lines", "[HEAD\n\ttitle=\"Custom Title\"\n]\nx",
       R"([OPEN "[" 1:2][ATTR "HEAD" 2:1][ATTR "title" 2:8][ASSIGN "=" 2:8][VALUE "Custom Title" 2:22])"
       R"([CLOSE "]" 3:2][TEXT "\nx" 4:3])"},
  });
}

TEST(Lexer, Text) {
  // In text a backslash is dropped wherever it stands, and a "[" straight after one stays text.
  // Columns count bytes: "é" takes two, so the bracket after it is column 3 and ends the text at
  // 1:3.
  runCases({
      {"empty input", "", ""},
      {"one character", "a", R"([TEXT "a" 1:2])"},
      {"ends in a backslash", "ab\\", R"([TEXT "ab" 1:4])"},
      {"only backslashes", "\\\\\\", ""},
      {"backslash dropped mid text", "a\\b", R"([TEXT "ab" 1:4])"},
      {"two backslashes give none", "a\\\\b", R"([TEXT "ab" 1:5])"},
      {"escaped bracket after text", "x\\[y", R"([TEXT "x[y" 1:5])"},
      {"markup characters are text", "a]=\"b/", R"([TEXT "a]=\"b/" 1:7])"},
      {"text spanning lines", "a\nb\ncd[A]", R"([TEXT "a\nb\ncd" 3:4][OPEN "[" 3:5][ATTR "A" 3:6][CLOSE "]" 3:6])"},
      {"line feed is column one", "\n", R"([TEXT "\n" 1:2])"},
      {"utf-8 counts bytes", "é[A]", R"([TEXT "é" 1:3][OPEN "[" 1:4][ATTR "A" 1:5][CLOSE "]" 1:5])"},
      {"crlf", "[A\r\nb]\r\nx",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][ATTR "b" 2:3][CLOSE "]" 2:3][TEXT "\r\nx" 3:3])"},
  });
}

TEST(Lexer, Tags) {
  runCases({
      {"bracket at the start sends no empty text", "[A]", R"([OPEN "[" 1:2][ATTR "A" 1:3][CLOSE "]" 1:3])"},
      {"one character between tags", "[A]b[/A]",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][CLOSE "]" 1:3][TEXT "b" 1:5][OPENCLOSE "[/" 1:6][ATTR "A" 1:8][CLOSE "]" 1:8])"},
      {"empty tag", "[]", R"([OPEN "[" 1:2][CLOSE "]" 1:2])"},
      {"bare closing tag", "[/]", R"([OPENCLOSE "[/" 1:2][SELFCLOSE "]" 1:3])"},
      {"empty value is not sent", "[A x=\"\"]", R"([OPEN "[" 1:2][ATTR "A" 1:3][ATTR "x" 1:5][ASSIGN "=" 1:5][CLOSE "]" 1:8])"},
      {"unquoted value is an attribute", "[A x=y]",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][ATTR "x" 1:5][ASSIGN "=" 1:5][ATTR "y" 1:7][CLOSE "]" 1:7])"},
      {"value straight after the name", "[A \"q\"]", R"([OPEN "[" 1:2][ATTR "A" 1:3][VALUE "q" 1:6][CLOSE "]" 1:7])"},
      {"bytes before a quote join the value", "[A x\"q\"]",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][VALUE "xq" 1:7][CLOSE "]" 1:8])"},
      {"bracket inside a tag", "[A [B]",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][OPEN "[" 1:5][ATTR "B" 1:6][CLOSE "]" 1:6])"},
      {"bracket inside a word", "[A x[y]",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][OPEN "x[" 1:6][ATTR "y" 1:7][CLOSE "]" 1:7])"},
      {"escaped bracket inside a tag", "[A \\[B]",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][OPEN "[" 1:6][ATTR "B" 1:7][CLOSE "]" 1:7])"},
      {"brackets inside a value", "[A x=\"[]\"]",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][ATTR "x" 1:5][ASSIGN "=" 1:5][VALUE "[]" 1:9][CLOSE "]" 1:10])"},
      {"runs of whitespace", "[A \t  b]", R"([OPEN "[" 1:2][ATTR "A" 1:3][ATTR "b" 1:8][CLOSE "]" 1:8])"},
      {"escaped blank inside a word", "[A\\ B]", R"([OPEN "[" 1:2][ATTR "A B" 1:6][CLOSE "]" 1:6])"},
      {"two backslashes in a tag", "[A\\\\ B]", R"([OPEN "[" 1:2][ATTR "A\\ B" 1:7][CLOSE "]" 1:7])"},
      {"backslash in a value", "[A x=\"a\\\\b\"]",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][ATTR "x" 1:5][ASSIGN "=" 1:5][VALUE "a\\b" 1:11][CLOSE "]" 1:12])"},
      {"line feed right after the bracket", "[\nA]", R"([OPEN "[" 2:1][ATTR "A" 2:3][CLOSE "]" 2:3])"},
      {"value spanning lines", "[A x=\"1\n2\"]",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][ATTR "x" 1:5][ASSIGN "=" 1:5][VALUE "1\n2" 2:3][CLOSE "]" 2:4])"},
      {"slash after a quote", "[A x=\"1\"/]",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][ATTR "x" 1:5][ASSIGN "=" 1:5][VALUE "1" 1:8][SELFCLOSE "/]" 1:10])"},
      {"slash inside a word", "[A a/b]", R"([OPEN "[" 1:2][ATTR "A" 1:3][ATTR "a" 1:5][ATTR "/b" 1:7][CLOSE "]" 1:7])"},
      {"equals sign at the start of a word", "[=]", R"([OPEN "[" 1:2][ASSIGN "=" 1:2][CLOSE "]" 1:3])"},
  });
}

TEST(Lexer, EndOfInputInsideTagOrValue) {
  LogCapture cap;
  // "[" is held back until the next character shows whether it is "[" or "[/", so a lone bracket
  // sends nothing. A word cut off by the end is lost too, like the b of "x[A b". In the third row
  // the quote follows a backslash and so does not close the value, though that backslash was
  // itself escaped.
  runCases({
      {"lone bracket: nothing sent before it at position 0", "[", ""},
      {"tag cut off", "x[A b", R"([TEXT "x" 1:2][OPEN "[" 1:3][ATTR "A" 1:4])"},
      {"value closed after two backslashes", "[A x=\"a\\\\\"]",
       R"([OPEN "[" 1:2][ATTR "A" 1:3][ATTR "x" 1:5][ASSIGN "=" 1:5])"},
      {"closing tag cut off after its slash", "[A][/", R"([OPEN "[" 1:2][ATTR "A" 1:3][CLOSE "]" 1:3][OPENCLOSE "[/" 1:5])"},
  });
}

TEST(Lexer, EofErrorIsLoggedWithTheLexerForm) {
  LogCapture cap;
  Lexer l = NewLexer("[A", "pages/index.html");
  // The one token is the "["; the A was still being read when the input ended.
  EXPECT_EQ(l.Run().size(), 1u);
  // The lexer's form begins with a line feed, so the "(" stands alone on the first line and a
  // report takes eight lines. The random test below relies on that count.
  std::vector<std::string> want = {
      "INFO: (",          "Lexer[",   "  (pages/index.html) ", "  State: Inside Tag", "  Pos: 2",
      "  Line: 1",        "  Char: 3", "]) Unexpected EOF inside tag",
  };
  EXPECT_EQ(cap.Lines(), want);

  cap.Clear();
  Lexer v = NewLexer("[A x=\"ab", "");
  v.Run();
  want = {"INFO: (",     "Lexer[",   "  ",  "  State: Value Assignment", "  Pos: 8",
          "  Line: 1",   "  Char: 9", "]) Unexpected EOF in value assignment"};
  EXPECT_EQ(cap.Lines(), want);
}

TEST(Lexer, PullsOneTokenAtATime) {
  // The lexer reads from this string while tokens are pulled, so it is kept in a variable that
  // lives as long as the lexer.
  std::string src = "[A]t[/A]";
  Lexer l = NewLexer(src, "p");
  LexToken t;
  ASSERT_TRUE(l.Next(t));
  EXPECT_EQ(t.Type, LEX_OPEN_TAG);
  // Only the characters needed for the first token have been examined.
  EXPECT_NE(l.String().find("\n  Pos: 2\n"), std::string::npos) << l.String();
  int n = 1;
  while (l.Next(t)) ++n;
  EXPECT_EQ(n, 7);
  // Asking again after the end is allowed and keeps giving false.
  EXPECT_FALSE(l.Next(t));
}

TEST(Lexer, TokensShareTheFileName) {
  Lexer l = NewLexer("[A][B]", "pages/x.html");
  auto toks = l.Run();
  ASSERT_EQ(toks.size(), 6u);
  // Compares addresses, not text: the first and last token must refer to one and the same string,
  // so a name is not copied for every token.
  EXPECT_EQ(&toks[0].File.str(), &toks[5].File.str());
}

namespace {

// A character-by-character model of the lexer, written for plainness rather
// than speed: a byte buffer, one state call per character. The real lexer
// takes runs of plain text at once and keeps its buffer as a range of the
// input; both must give the same tokens and the same reports.
struct ModelLexer {
  std::string_view input;
  // Bytes read but not yet sent. When a step begins, the last byte is the current character, or a
  // NUL at the end of input; the pops in step rely on that.
  std::string buffer;
  size_t pos = 0;
  int line = 1, linePos = 1;
  const char* state = "";
  std::vector<LexToken> out;
  std::vector<std::string> log;

  bool eof() const { return pos >= input.size(); }
  // The NUL stands for the end but could also be a byte of the input, so the end is tested with
  // eof() and not by this value.
  char cur() const { return pos < input.size() ? input[pos] : '\0'; }
  // Looks at the input, not the buffer, so a backslash already dropped from the buffer still
  // counts as the character before.
  char prev() const { return pos > 0 ? input[pos - 1] : '\0'; }
  // Sends the whole buffer, current character included. An empty buffer sends nothing, so no token
  // has an empty value.
  void emit(LexType t) {
    if (buffer.empty()) return;
    out.push_back(LexToken{t, buffer, line, linePos, FileName("m")});
    buffer.clear();
  }
  // Sends what stands before the current character and leaves that character as the start of the
  // next token. With "ab[" in the buffer it sends "ab" and keeps "[".
  void emitPrev(LexType t) {
    if (pos == 0) return;
    char c = buffer.back();
    buffer.pop_back();
    if (!buffer.empty()) emit(t);
    buffer.assign(1, c);
  }
  // The fields stand in the order in which the random test joins the lines of the real report.
  void err(const std::string& msg) {
    log.push_back(std::string(state) + " " + std::to_string(pos) + " " + std::to_string(line) + " " +
                  std::to_string(linePos) + " " + msg);
  }
  int step(int s) {  // 0 scanning, 1 inside tag, 2 value, -1 end
    char c = cur(), p = prev();
    auto ws = [](char ch) { return isWhitespace(ch); };
    if (s == 0) {
      state = "Scanning Text";
      if (eof()) return emitPrev(LEX_TEXT), -1;
      if (c == '[' && p == '\\') return 0;
      if (c == '[') {
        // A size of 1 means the buffer holds just the bracket, so there is no text to send.
        if (buffer.size() > 1) emitPrev(LEX_TEXT);
        return 1;
      }
      // The character before is not looked at, so of two backslashes in a row both go.
      if (c == '\\') buffer.pop_back();
      return 0;
    }
    if (s == 1) {
      state = "Inside Tag";
      if (eof()) return err("Unexpected EOF inside tag"), -1;
      // This comes before the backslash check, so a "[" is sent as soon as the character after it
      // is known not to be "/". Bytes waiting before the bracket go with it: "x[y" gives the token
      // "x[".
      if (p == '[' && c != '/') emitPrev(LEX_OPEN_TAG);
      if (p == '\\') return 1;
      if (ws(c)) {
        buffer.pop_back();
        if (!ws(p)) emit(LEX_ATTR);
        return 1;
      }
      // Just the quote is removed; bytes before it stay and become the start of the value, so x"q"
      // gives "xq".
      if (c == '"') return buffer.pop_back(), 2;
      if (c == '/') {
        if (p == '[') emit(LEX_OPEN_TAG_CLOSE);
        else if (p != '"') emitPrev(LEX_ATTR);
        return 1;
      }
      if (c == '=') return emitPrev(LEX_ATTR), emit(LEX_ASSIGN), 1;
      if (c == '\\') return buffer.pop_back(), 1;
      if (c == ']') {
        // The buffer is normally "/]" here. After "[/" was sent it holds only "]", which is why
        // "[/]" ends in a self-closing token with the value "]".
        if (p == '/') emit(LEX_CLOSE_TAG_CLOSE);
        else if (ws(p) || p == '"') emit(LEX_CLOSE_TAG);
        else emitPrev(LEX_ATTR), emit(LEX_CLOSE_TAG);
        return 0;
      }
      return 1;
    }
    state = "Value Assignment";
    if (eof()) return err("Unexpected EOF in value assignment"), -1;
    if (p == '\\') return 2;
    // emitPrev puts the closing quote back into the buffer, so it has to be popped afterwards or
    // it would begin the next token. With nothing between the quotes no value is sent.
    if (c == '"') return emitPrev(LEX_VALUE), buffer.pop_back(), 1;
    if (c == '\\') buffer.pop_back();
    return 2;
  }
  void run() {
    buffer.push_back(cur());
    for (int s = 0; s >= 0;) {
      s = step(s);
      ++pos;
      ++linePos;
      buffer.push_back(cur());
      // Runs when the line feed becomes the current character, before the step that reads it, so a
      // token it ends already has the new line's number. The first character of the input does not
      // pass through here, so a source of one line feed gives 1:2.
      if (cur() == '\n' && !eof()) ++line, linePos = 1;
    }
  }
};

}  // namespace

TEST(Lexer, AgreesWithCharacterModelOnRandomInput) {
  const std::vector<std::string> pieces = {"[", "]", "/", "\\", "\"", "=", " ", "\t", "\n", "\r",
                                           "a", "B", "é", "xyz", "[A]", "[/A]", "q=\"v\""};
  uint32_t seed = 12345;
  auto rnd = [&seed](uint32_t n) {
    // A fixed seed gives the same inputs on every run, so a failure can be repeated. The low bits
    // of such a generator repeat quickly, hence the shift before the remainder.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  LogCapture cap;
  for (int i = 0; i < 3000; ++i) {
    std::string src;
    for (uint32_t k = 0, n = rnd(24); k < n; ++k) src += pieces[rnd(pieces.size())];
    SCOPED_TRACE(logger::Quote(src));
    ModelLexer m{src};
    m.run();
    // Without this, reports of earlier rounds would be counted with this one's.
    cap.Clear();
    Lexer l = NewLexer(src, "m");
    std::vector<LexToken> got = l.Run();
    ASSERT_EQ(got.size(), m.out.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].Type, m.out[k].Type);
      EXPECT_EQ(got[k].Value, m.out[k].Value);
      EXPECT_EQ(got[k].Line, m.out[k].Line);
      EXPECT_EQ(got[k].Char, m.out[k].Char);
    }
    std::vector<std::string> lines = cap.Lines();
    // The model stops at its first report, so the log holds none or one, and comparing m.log[0]
    // covers it.
    ASSERT_EQ(lines.size(), m.log.size() * 8);
    if (!m.log.empty()) {
      // The offsets skip the labels: "  State: " is 9 characters, "  Pos: " 7, "  Line: " and "
      // Char: " 8 each, and "]) " 3.
      std::string flat = lines[3].substr(9) + " " + lines[4].substr(7) + " " + lines[5].substr(8) + " " +
                         lines[6].substr(8) + " " + lines[7].substr(3);
      EXPECT_EQ(flat, m.log[0]);
    }
  }
}
