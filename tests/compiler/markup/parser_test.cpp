/*
 * Checks what the parser builds from a token stream with each of its two builders: nested
 * shortcodes for pages, and a flat list of texts and placeholders for templates. Small helpers
 * turn the resulting trees and the captured log into short strings, so that a case is one row of
 * source, expected tree and expected messages. Lexer, builder and parser are wired by hand where
 * messages matter, and ParsePage or ParseTemplate is called where the result is enough. The last
 * tests use a million tags to show that depth does not exhaust the stack.
 */
#include <gtest/gtest.h>

#include "compiler/driver/problems.h"
#include "compiler/markup/parse_shortcodes.h"
#include "compiler/markup/parse_templates.h"
#include "compiler/markup/parser.h"
#include "logger/format.h"
#include "support/support.h"

using namespace compiler;
using testsupport::LogCapture;

namespace {

// Declared ahead because the two overloads call each other. They recurse once per level of
// nesting, so the tests with a million levels do not use them.
std::string describe(const Shortcode& s);

std::string describe(const std::vector<ContentNode>& list) {
  std::string out;
  // An entry that is neither text nor shortcode adds no text of its own.
  for (const ContentNode& n : list) {
    if (!out.empty()) out += ",";
    if (n.IsText()) out += logger::Quote(n.Token().Value);
    else if (n.IsShortcode()) out += describe(n.Shortcode());
  }
  return out;
}

// A{k=v,...}(content) with empty parts left out.
std::string describe(const Shortcode& s) {
  std::string out = s.name;
  if (!s.attributes.empty()) {
    out += "{";
    // out already holds the name and the brace, so its being empty cannot tell whether a comma is
    // due.
    bool first = true;
    for (const auto& [k, v] : s.attributes) {
      if (!first) out += ",";
      first = false;
      out += k + "=" + v;
    }
    out += "}";
  }
  if (!s.content.empty()) out += "(" + describe(s.content) + ")";
  return out;
}

// One entry per logged message: level letter, the message's first line with
// a token's form reduced to its quoted value.
std::vector<std::string> messages(const LogCapture& cap) {
  std::vector<std::string> out;
  for (const std::string& l : cap.Lines()) {
    // Both prefixes are six characters long, so one offset serves both, and the first letter tells
    // the levels apart.
    if (l.rfind("INFO: ", 0) == 0 || l.rfind("WARN: ", 0) == 0) {
      std::string m = l.substr(0, 1) + " " + l.substr(6);
      auto at = m.find("LexToken[");
      if (at != std::string::npos) m.erase(at);
      out.push_back(m);
    } else if (l.rfind("  Value: ", 0) == 0 && !out.empty()) {
      // The value stands on a later line of the token's form and is joined to the message that
      // opened it: "WARN: Unexpected token when reading: LexToken[" followed by the value line "]"
      // gives W Unexpected token when reading: "]".
      out.back() += l.substr(9);
    }
  }
  return out;
}

struct PageResult {
  std::string output;  // every finished top-level shortcode, in order
  std::string map;     // the map by name
  std::vector<std::string> msgs;
};

// Does by hand what a page parse needs, so that the builder's output, its map and the messages can
// all be looked at.
PageResult parsePage(const std::string& src) {
  LogCapture cap;
  Lexer lex = NewLexer(src, "pages/t.html");
  ParserShortcode b;
  compiler::Problems problems;  // told as the build stage tells them
  b.problems = &problems;
  Parser p = NewParser(&lex, &b);
  p.Run();
  // The parser's findings wait in problems until this call, so it must come before the log is
  // read. The lexer logs its report during the run, so "I (" stands first in the expected lists.
  compiler::TellProblems(problems);
  PageResult r;
  for (const Shortcode& s : b.output) r.output += (r.output.empty() ? "" : " ") + describe(s);
  for (const auto& [name, s] : b.TakeMap()) {
    EXPECT_EQ(name, s.name);
    r.map += (r.map.empty() ? "" : " ") + describe(s);
  }
  r.msgs = messages(cap);
  return r;
}

}  // namespace

TEST(ParserShortcode, Pages) {
  struct Case {
    const char* name;
    std::string src;
    const char* output;
    std::vector<std::string> msgs;
  } cases[] = {
      {"nothing", "", "", {}},
      {"text outside tags is dropped", "just text", "", {}},
      {"self-closing tag", "[A/]", "A", {}},
      {"attributes lower-cased, name kept", "[Ab x=\"1\" Y=\"2\"]t[/Ab]", "Ab{x=1,y=2}(\"t\")", {}},
      {"key without value", "[A flag/]", "A{flag=}", {}},
      {"key again without value empties it", "[A x=\"1\" x/]", "A{x=}", {}},
      {"key again in other case takes the later value", "[A x=\"1\" X=\"2\"/]", "A{x=2}", {}},
      {"unicode key", "[A ÄRGER=\"1\"/]", "A{ärger=1}", {}},
      {"self-closing tag inside content", "[A][B/]t[/A]", "A(B,\"t\")", {}},
      {"nesting", "[A][B]x[/B][/A]", "A(B(\"x\"))", {}},
      {"closing names are case-sensitive", "[A]x[/a]", "",
       {"I Parse Error Closing Tag: \"a\"", "W Unexpected token when reading: \"]\""}},
      {"mismatched closing tag is skipped", "[A][B][/A][/B][/A]", "A(B)",
       {"I Parse Error Closing Tag: \"A\"", "W Unexpected token when reading: \"]\""}},
      {"unclosed tag swallows the rest", "[A]x[B/][C]y[/C]z", "", {}},
      {"empty tag swallows the rest", "[]x[/][D/]", "",
       {"I Parse Error Closing Tag: \"]\""}},
      {"closing tag with nothing open", "t[/A][B/]", "B",
       {"I Parse Error Closing Tag: \"A\"", "W Unexpected token when reading: \"]\""}},
      {"input ends after the closing name", "[A][/A ", "A",
       {"I (", "W Unexpected Token in Close Tag: \"A\""}},
      {"extra word in closing tag", "[A][/A b]", "A",
       {"W Unexpected Token in Close Tag: \"A\"", "W Unexpected token when reading: \"]\""}},
      {"input ends after [/", "[A][/", "", {"I ("}},
      {"closing name of another kind still matches", "[A][/\"A\"]", "A", {}},
      {"tag being read is lost at the end", "[A/][B x", "A", {"I ("}},
      {"bracket inside a tag", "[A [B/]", "A{b=}", {"W Unexpected token in attributes: \"[\""}},
      {"stray tokens between tags", "[A]]=[/A]", "A(\"]=\")", {}},
      {"value with no key uses the key of an earlier tag", "[A x=\"1\"/][B \"2\"/]", "A{x=1} B{x=2}", {}},
      {"value with no key ever read", "[B \"2\"/]", "B{=2}", {}},
      {"two of one name", "[A x=\"1\"/][A x=\"2\"/]", "A{x=1} A{x=2}", {}},
  };
  // A closing tag must name the innermost open tag. In [A][B][/A][/B][/A] the first [/A] meets B,
  // is reported and skipped, its "]" draws a warning of its own, and the rest closes normally to
  // A(B). The name alone closes a tag, so "[/A " at the end still finishes A. A tag that stays
  // open keeps everything after it out of the output, finished tags included. The last key read is
  // remembered across tags: in [A x="1"/][B "2"/] the "2" lands under x.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageResult r = parsePage(c.src);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.msgs, c.msgs);
  }
}

TEST(ParserShortcode, MapKeepsTheLastOfOneName) {
  // The output of such a page holds both A's; the map has room for one per name.
  PageResult r = parsePage("[A x=\"1\"/][B/][A x=\"2\"/]");
  EXPECT_EQ(r.map, "A{x=2} B");
}

TEST(ParserShortcode, WorkedPage) {
  std::string src = "[HEAD title=\"Page Not Found\" /]\n[CONTENT]<p>[BUTTON link=\"#\"]My Link[/BUTTON]</p>[/CONTENT]\n";
  PageResult r = parsePage(src);
  // The line feeds between and after the two tags are text outside any tag and leave no trace
  // here.
  EXPECT_EQ(r.output, "HEAD{title=Page Not Found} CONTENT(\"<p>\",BUTTON{link=#}(\"My Link\"),\"</p>\")");
  EXPECT_TRUE(r.msgs.empty());

  auto m = ParsePage(src, "pages/404.html");
  ASSERT_EQ(m.size(), 2u);
  const Shortcode& content = m.at("CONTENT");
  EXPECT_EQ(content.flattenText(), "<p>My Link</p>");
  EXPECT_EQ(content.file.str(), "pages/404.html");
  EXPECT_EQ(content.line, 2);
  EXPECT_EQ(content.char_, 3);  // the line feed is column 1
  const Shortcode& button = content.content[1].Shortcode();
  EXPECT_EQ(button.line, 2);
  EXPECT_EQ(button.char_, 15);
}

TEST(ParserShortcode, DrivenByTokensOnDemand) {
  // The parser asks for each token; after a run the lexer has nothing left.
  std::string src = "[A]x[/A]";
  Lexer lex = NewLexer(src, "p");
  ParserShortcode b;
  Parser p = NewParser(&lex, &b);
  p.Run();
  LexToken t;
  EXPECT_FALSE(lex.Next(t));
  // Past the end the parser keeps handing out an empty LEX_EOF token, so code that asks once too
  // often still gets an answer.
  EXPECT_EQ(p.nextToken().Type, LEX_EOF);
  EXPECT_EQ(p.nextToken().Type, LEX_EOF);
  EXPECT_EQ(p.nextToken().Value, "");
}

TEST(ParserTemplate, Templates) {
  struct Case {
    const char* name;
    std::string src;
    const char* want;
    std::vector<std::string> msgs;
  } cases[] = {
      {"nothing", "", "", {}},
      {"text only", "<html>\n</html>", "\"<html>\\n</html>\"", {}},
      {"placeholder between texts", "a[TITLE]b", "\"a\",TITLE,\"b\"", {}},
      {"both endings give the same placeholder", "[A][A/]", "A,A", {}},
      {"attributes", "[W Name=\"x\"/]", "W{name=x}", {}},
      {"closing tags mean nothing", "[A]t[/A]", "A,\"t\"",
       {"W Unexpected token when reading: \"[/\"", "W Unexpected token when reading: \"A\"",
        "W Unexpected token when reading: \"]\""}},
      {"tag cut off by the end", "x[A ", "\"x\"", {"I ("}},
      {"bracket inside a tag", "[A [B]", "A{b=}", {"W Unexpected token in attributes: \"[\""}},
      {"value with no key uses the key of an earlier tag", "[A x=\"1\"][B \"2\"]", "A{x=1},B{x=2}", {}},
      {"value with no key ever read", "[B \"2\"]", "B{=2}", {}},
  };
  // Templates have no nesting: "]" and "/]" both finish a placeholder, and a closing tag is just
  // three unexpected tokens, each with its own warning. In "[A [B]" the inner bracket is skipped
  // after a warning and B is read as an attribute of A, lower-cased to b.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture cap;
    Lexer lex = NewLexer(c.src, "templates/base.html");
    ParserTemplate b;
    compiler::Problems problems;
    b.problems = &problems;
    Parser p = NewParser(&lex, &b);
    p.Run();
    compiler::TellProblems(problems);
    EXPECT_EQ(describe(b.Results()), c.want);
    EXPECT_EQ(messages(cap), c.msgs);
  }
}

TEST(ParserTemplate, ParseTemplateKeepsPositions) {
  auto nodes = ParseTemplate("<h1>[TITLE]</h1>", "widgets/x.html");
  ASSERT_EQ(nodes.size(), 3u);
  ASSERT_TRUE(nodes[1].IsShortcode());
  // "<h1>" fills columns 1 to 4 and "[" is column 5, so the position is 6. The last text ends in
  // column 16 and gets 17.
  EXPECT_EQ(nodes[1].Shortcode().char_, 6);
  EXPECT_EQ(nodes[1].Shortcode().file.str(), "widgets/x.html");
  EXPECT_TRUE(nodes[1].Shortcode().content.empty());
  EXPECT_EQ(nodes[2].Token().Char, 17);
}

TEST(Shortcode, FlattenText) {
  Shortcode empty;
  EXPECT_EQ(empty.flattenText(), "");

  auto inner = std::make_shared<Shortcode>();
  inner->content.emplace_back(LexToken{LEX_TEXT, "y"});
  Shortcode s;
  s.content.emplace_back(LexToken{LEX_TEXT, "x"});
  s.content.emplace_back(inner);
  s.content.emplace_back();  // empty entries add nothing
  s.content.emplace_back(LexToken{LEX_ATTR, "z"});  // any kind adds its value
  // The pieces are joined in content order, with the nested shortcode's text in its place.
  EXPECT_EQ(s.flattenText(), "xyz");
}

TEST(Deep, MillionNestedTagsParseAndAreDestroyed) {
  const int n = 1000000;
  std::string src;
  // "[A]" and "[/A]" make seven bytes per level, plus one for the x.
  src.reserve(7 * n + 1);
  for (int i = 0; i < n; ++i) src += "[A]";
  src += "x";
  for (int i = 0; i < n; ++i) src += "[/A]";
  {
    auto m = ParsePage(src, "deep");
    ASSERT_EQ(m.size(), 1u);
    // The x sits in the innermost of a million shortcodes. A walk or a destructor that called
    // itself once per level would need a million stack frames.
    EXPECT_EQ(m.at("A").flattenText(), "x");
    Shortcode copy = m.at("A");  // shares the tree; both go out of scope
  }
  {
    // The first 3 * n + 1 bytes are the opening tags and the x, which gives n placeholders and one
    // text.
    auto nodes = ParseTemplate(std::string_view(src).substr(0, 3 * n + 1), "deep");
    EXPECT_EQ(nodes.size(), static_cast<size_t>(n) + 1);
  }
}

TEST(Deep, MillionUnclosedTagsParseAndAreDestroyed) {
  const int n = 1000000;
  std::string src;
  src.reserve(4 * n);
  for (int i = 0; i < n; ++i) src += "[A]x";
  LogCapture cap;
  {
    Lexer lex = NewLexer(src, "deep");
    ParserShortcode b;
    Parser p = NewParser(&lex, &b);
    p.Run();
    EXPECT_TRUE(b.output.empty());
    // No tag is ever closed, so all of them are still in openTags when the builder goes out of
    // scope, and that teardown is part of the test.
    EXPECT_EQ(b.openTags.size(), static_cast<size_t>(n));
  }
  // A hand-built chain, the other way a deep tree arises (widget expansion
  // works on copies of such trees).
  {
    auto root = std::make_shared<Shortcode>();
    Shortcode* at = root.get();
    for (int i = 0; i < n; ++i) {
      auto child = std::make_shared<Shortcode>();
      // Taken before the move below, which leaves child empty. The raw pointer stays valid because
      // the chain under root owns the node. Nothing is checked afterwards: the test passes if
      // destroying root at the end of the block does not crash.
      Shortcode* next = child.get();
      at->content.emplace_back(std::move(child));
      at = next;
    }
  }
}
