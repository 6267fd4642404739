/*
 * Pins the printed forms of shortcodes, tokens, the lexer and the two builders byte for byte, the
 * same forms that "%v" formatting gives. Sources run through the real lexer and parser, and the
 * String() of what comes out is compared with a literal. The positions in those literals depend on
 * the moment a token is sent, so a change in the lexer's counting shows up here just as a change
 * in layout does.
 */
#include <gtest/gtest.h>

#include "compiler/markup/lexer.h"
#include "compiler/markup/parse_shortcodes.h"
#include "compiler/markup/parse_templates.h"
#include "compiler/markup/parser.h"
#include "logger/format.h"
#include "support/support.h"

using namespace compiler;

TEST(TextForm, ShortcodeWorkedExample) {
  // The opening tag fills columns 1 to 17 and "My Link" 18 to 24; text is sent at the column after
  // its last character, hence Char 25. The shortcode prints one less than the position of its "["
  // token: 2 - 1 = 1.
  auto m = ParsePage(R"([BUTTON link="#"]My Link[/BUTTON])", "pages/index.html");
  const char* want =
      "ShortCode[\n"
      "  BUTTON,\n"
      "  Path: pages/index.html,\n"
      "  Line: 1\n"
      "  Char: 1\n"
      "  attributes[\n"
      "    [link: '#']\n"
      "  ],\n"
      "  content[\n"
      "LexToken[\n"
      "      Type: Text\n"
      "      Value: \"My Link\"\n"
      "      File: pages/index.html\n"
      "      Line: 1\n"
      "      Char: 25\n"
      "    ],\n"
      "  ],\n"
      "],\n";
  EXPECT_EQ(m.at("BUTTON").String(), want);
  // "%v" prints the same form.
  EXPECT_EQ(logger::Format("%v", {logger::Arg(m.at("BUTTON"))}), want);
}

TEST(TextForm, AttributeToken) {
  Lexer l = NewLexer(R"([BUTTON link="#"]My Link[/BUTTON])", "pages/index.html");
  auto toks = l.Run();
  // toks[1] is read below, so a shorter list has to stop the test here.
  ASSERT_GE(toks.size(), 2u);
  const char* want =
      "LexToken[\n"
      "  Type: Attribute\n"
      "  Value: \"BUTTON\"\n"
      "  File: pages/index.html\n"
      "  Line: 1\n"
      "  Char: 8\n"
      "],\n";
  EXPECT_EQ(toks[1].String(), want);
  EXPECT_EQ(logger::Format("bad: %v", {logger::Arg(toks[1])}), std::string("bad: ") + want);
  // At a depth, every line but the first is indented.
  EXPECT_EQ(toks[1].stringWithIndent(1),
            "LexToken[\n    Type: Attribute\n    Value: \"BUTTON\"\n    File: pages/index.html\n"
            "    Line: 1\n    Char: 8\n  ],\n");
}

// The label each token of a lexed source prints with: every kind the lexer
// makes, in the order it makes them, and a kind out of range.
TEST(TextForm, TokenLabelsOfALexedSource) {
  std::string got;
  for (const LexToken& t : NewLexer("[A x=\"v\" y]t[/A][B/]", "f").Run()) {
    std::string s = t.String();
    size_t at = s.find("Type: ");
    // "Type: " is six characters long, so the label runs from at + 6 up to the line feed. A token
    // whose form has no such field, as with an error token, would show up whole between angle
    // brackets.
    got += at == std::string::npos ? "<" + s + ">" : s.substr(at + 6, s.find('\n', at) - at - 6);
    got += "|";
  }
  EXPECT_EQ(got,
            "Open Tag|Attribute|Attribute|Assignment|Value|Attribute|Close Tag|Text|Close Open Tag|Attribute|"
            "Close Tag|Open Tag|Attribute|Self Enclosed Tag|");
  EXPECT_EQ((LexToken{static_cast<LexType>(11), "v", 2, 3, FileName("f")}.String()),
            "LexToken[\n  Type: Unknown\n  Value: \"v\"\n  File: f\n  Line: 2\n  Char: 3\n],\n");
  // An error token is its value alone, without a line feed.
  EXPECT_EQ((LexToken{LEX_ERROR, "Unexpected EOF inside tag", 4, 5, FileName("f")}.String()),
            "Unexpected EOF inside tag");
}

TEST(TextForm, NestedShortcodeAndEmptyOne) {
  auto m = ParsePage("[A][B]x[/B][/A][\nE/]", "p");
  const char* want =
      "ShortCode[\n"
      "  A,\n"
      "  Path: p,\n"
      "  Line: 1\n"
      "  Char: 1\n"
      "  attributes[\n"
      "  ],\n"
      "  content[\n"
      "    ShortCode[\n"
      "      B,\n"
      "      Path: p,\n"
      "      Line: 1\n"
      "      Char: 4\n"
      "      attributes[\n"
      "      ],\n"
      "      content[\n"
      "LexToken[\n"
      "          Type: Text\n"
      "          Value: \"x\"\n"
      "          File: p\n"
      "          Line: 1\n"
      "          Char: 8\n"
      "        ],\n"
      "      ],\n"
      "    ],\n"
      "  ],\n"
      "],\n";
  EXPECT_EQ(m.at("A").String(), want);
  // A "[" that ended its line: the column after it is 1, so Char prints 0.
  // With neither attributes nor content the form is ten lines.
  EXPECT_EQ(m.at("E").String(),
            "ShortCode[\n  E,\n  Path: p,\n  Line: 2\n  Char: 0\n  attributes[\n  ],\n  content[\n  ],\n],\n");
  EXPECT_EQ(m.at("E").stringWithIndent(1),
            "  ShortCode[\n    E,\n    Path: p,\n    Line: 2\n    Char: 0\n    attributes[\n    ],\n"
            "    content[\n    ],\n  ],\n");
}

TEST(TextForm, LexerAndBuilders) {
  // No step has been taken yet, so State is empty and the counters hold their start values. An
  // empty file name drops its parentheses too.
  Lexer l = NewLexer("", "");
  EXPECT_EQ(l.String(), "\nLexer[\n  \n  State: \n  Pos: 0\n  Line: 1\n  Char: 1\n]");
  Lexer named = NewLexer("ab", "pages/a.html");
  EXPECT_EQ(named.String(), "\nLexer[\n  (pages/a.html) \n  State: \n  Pos: 0\n  Line: 1\n  Char: 1\n]");

  // [A/] finishes at once and lands in output, while [B] and [C] are never closed and stay in
  // openTags, outermost first.
  std::string src = "[A/][B][C]x";
  Lexer lex = NewLexer(src, "p");
  ParserShortcode b;
  // The parser works through the addresses of the lexer and the builder, so both are declared
  // before it and outlive it.
  Parser p = NewParser(&lex, &b);
  p.Run();
  EXPECT_EQ(p.String(), "Parser[]");
  EXPECT_EQ(b.String(), "ParserShortcode[\n  output[\n    [A]\n  ],\n  openTags[\n    [B]\n    [C]\n  ],\n");
  // Passed by address, the builder still prints its form and not a pointer value.
  EXPECT_EQ(logger::Format("%v", {logger::Arg(&b)}), b.String());
  ParserTemplate t;
  EXPECT_EQ(t.String(), "ParserTemplate[\n  ],\n");
}
