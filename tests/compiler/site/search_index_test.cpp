// The search index: the text a reader sees, taken out of a page's HTML (no
// markup, entities decoded, hidden parts left out), and the index document,
// which holds exactly the pages given, each with its fields, as JSON that
// parses.

#include "compiler/site/search_index.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using compiler::SearchIndexJson;
using compiler::SearchPage;
using compiler::SearchText;

TEST(SearchText, KeepsWhatTheReaderSees) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<p>Hello <b>bold</b> world</p>", "Hello bold world"},
      // The edges of blocks part words, those of inline elements do not;
      // runs of white space fold into one.
      {"<h1>Title</h1><p>one</p><p>two\n\n  three</p>", "Title one two three"},
      {"<li>a</li><li>b</li>", "a b"},
      {"<p>un<em>til</em> <a href=\"/\">link</a>s<br>next<img src=\"x.png\">line</p>", "until links next line"},
      {"<td>cell</td><td>row</td>", "cell row"},
      // Entities, named and numbered, come out as characters.
      {"<p>Fish &amp; chips &lt;3 &eacute;t&#233; &#x2603; caf&eacute;</p>",
       "Fish & chips <3 \xc3\xa9t\xc3\xa9 \xe2\x98\x83 caf\xc3\xa9"},
      // Hidden parts: the head (its title is a field of its own), scripts,
      // styles, navigation, noscript and template contents.
      {"<html><head><title>T</title><style>p{color:red}</style></head>"
       "<body><nav><a href=\"/\">Home</a></nav><script>var x = '<p>no</p>';</script>"
       "<p>kept</p><noscript>js off</noscript><template><p>later</p></template>"
       "<footer>end</footer></body></html>",
       "kept end"},
      // Nested hidden parts end where the outer one ends.
      {"<nav><ul><li><a>x</a></li></ul></nav><p>after</p>", "after"},
      // Comments and attributes are not text.
      {"<p title=\"attr\">a<!-- note -->b</p>", "ab"},
      {"<pre><code>int  main()</code></pre>", "int main()"},
      {"", ""},
      {"   ", ""},
      // Broken markup still gives its text.
      {"<p>open <em>never closed", "open never closed"},
      {"<div><p>x</div> y</p>", "x y"},
      // A ">" inside a quoted attribute, a "<" or "&" that starts no
      // markup, names in capitals, declarations and self-closed elements.
      {"<a title=\"a>b\" href='c>d'>x</a>", "x"},
      {"<p>a < b &unknown; &amp c &#1;d&#x110000;e&#;</p>", "a < b &unknown; &amp c de"},
      {"<!DOCTYPE html><?pi x?><P>Up</P><H2>Case</H2>", "Up Case"},
      {"<nav/>after<br/>line", "after line"},
      // A script or style is hidden up to its own end tag, wherever it
      // stands, and what follows it is read.
      {"<style>p{}</style><del>kept</del>", "kept"},
      {"<script>1</script><ins>kept</ins>", "kept"},
      {"<p><b><script>var a = '<p>x</p>';</script>after</b></p>", "after"},
      {"<p>one</p><STYLE>x</STYLE >two", "one two"},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchText(c.html), c.text) << c.html;
}

TEST(SearchIndexJson, HoldsExactlyThePagesGiven) {
  std::vector<SearchPage> pages = {
      {"Rust &amp; C", "/blog/rust.html", {"Ownership", "Borrowing"}, {"rust", "lang"},
       "<html><head><title>Rust</title></head><body><nav>Menu</nav><h1>Ownership</h1>"
       "<p>Values have <em>one</em> owner &mdash; always.</p><script>alert(1)</script></body></html>"},
      {"Quotes \"and\" back\\slash", "/about.html", {}, {}, "<p>Line\none</p>"},
      {"Empty", "/empty.html", {}, {}, ""},
  };
  std::string out = SearchIndexJson(pages);
  nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << out;
  EXPECT_EQ(doc["version"], 1);
  ASSERT_TRUE(doc["pages"].is_array());
  ASSERT_EQ(doc["pages"].size(), pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const nlohmann::json& p = doc["pages"][i];
    EXPECT_EQ(p["id"], i);
    // Fields are recorded as given: the title is the caller's text.
    EXPECT_EQ(p["title"], pages[i].title);
    EXPECT_EQ(p["url"], pages[i].url);
    EXPECT_EQ(p["headings"], nlohmann::json(pages[i].headings));
    EXPECT_EQ(p["tags"], nlohmann::json(pages[i].tags));
    EXPECT_EQ(p["text"], SearchText(pages[i].html));
    std::string text = p["text"];
    EXPECT_EQ(text.find('<'), std::string::npos) << text;
    EXPECT_EQ(text.find('&'), std::string::npos) << text;
  }
  EXPECT_EQ(doc["pages"][0]["text"], "Ownership Values have one owner \xe2\x80\x94 always.");
  EXPECT_EQ(doc["pages"][1]["text"], "Line one");
  EXPECT_EQ(doc["pages"][2]["text"], "");

  doc = nlohmann::json::parse(SearchIndexJson({}));
  EXPECT_EQ(doc["pages"], nlohmann::json::array());
}

// Long runs of text are read many bytes at a time: at every length and
// alignment, with spaces at the edges of those bytes, in pairs or of other
// kinds, the text is its words, each parted by one space.
TEST(SearchText, FoldsLongRunsAsShortOnes) {
  const char* gaps[] = {" ", " ", " ", "  ", "\n", " \t ", "\r\n"};
  unsigned long x = 2463534242ul;
  auto next = [&] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
  for (int round = 0; round < 400; ++round) {
    std::string html = round % 2 ? "<p>" : "", words;
    if (round % 3 == 0) html += std::string(round % 17, ' ');
    for (int w = 0, count = 1 + static_cast<int>(next() % 60); w < count; ++w) {
      std::string word(1 + next() % 12, static_cast<char>('a' + next() % 26));
      if (w) html += gaps[next() % std::size(gaps)], words += ' ';
      html += word;
      words += word;
    }
    if (round % 5 == 0) html += std::string(round % 19, ' ');
    EXPECT_EQ(SearchText(html + (round % 2 ? "</p>" : "")), words) << html;
  }
}

// One parser serves a thread's pages in turn: what a page leaves open or
// how it was read (a hidden element never closed, a heading cut short,
// bytes that are not UTF-8) never reaches the next page.
TEST(SearchText, EachPageIsReadAfresh) {
  const char* before[] = {"<script>never closed", "<nav><p>open", "<h2>cut", "<p>bad \xff\xfe bytes</p>",
                          "<template><style>x"};
  for (const char* b : before) {
    std::vector<std::string> headings;
    SearchText(b, &headings);
    headings.clear();
    EXPECT_EQ(SearchText("<h1>caf\xc3\xa9</h1><p>after</p>", &headings), "caf\xc3\xa9 after") << b;
    EXPECT_EQ(headings, std::vector<std::string>{"caf\xc3\xa9"}) << b;
  }
}

TEST(SearchText, GivesEachHeadingInOrder) {
  std::vector<std::string> headings;
  std::string text =
      SearchText("<h1>One <em>x</em></h1><p>a</p><nav><h2>menu</h2></nav><H3> Three </H3><h4></h4>", &headings);
  EXPECT_EQ(text, "One x a Three");
  EXPECT_EQ(headings, (std::vector<std::string>{"One x", "Three"}));
}

TEST(SearchIndexJson, WritesEachStringAsTheJsonLibraryDoes) {
  // Escapes, control characters, DEL, UTF-8 of each length, and bytes that
  // are not UTF-8: stray, overlong, a surrogate, past U+10FFFF, cut short.
  const std::string strings[] = {"plain",
                                 "q\"b\\s/",
                                 std::string("\b\f\n\r\t\x01\x1f\x7f", 8) + std::string(1, '\0'),
                                 "\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80",
                                 "a\x80" "b",
                                 "\xc0\x80",
                                 "\xed\xa0\x80x",
                                 "\xf4\x90\x80\x80",
                                 "cut \xe2\x98",
                                 "\xe2\x28\xa1",
                                 // Past sixteen bytes, which are looked at together.
                                 std::string(20, 'a') + "\"" + std::string(17, 'b') + "\xc3\xa9" + std::string(31, 'c') +
                                     "\x01" + std::string(15, 'd') + "\\" + std::string(16, 'e') + "\x7f\x80",
                                 std::string(16, 'x') + "\n" + std::string(16, 'y')};
  for (const std::string& s : strings) {
    std::string out = SearchIndexJson({{s, s, {s}, {s}, ""}});
    nlohmann::json entry = {{"headings", {s}}, {"id", 0}, {"tags", {s}}, {"text", ""}, {"title", s}, {"url", s}};
    EXPECT_EQ(out, "{\"pages\":[" + entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       "],\"version\":1}");
  }
}

TEST(SearchIndexJson, BytesThatAreNotUtf8StillGiveJson) {
  std::vector<SearchPage> pages = {{"bad \xff title", "/x.html", {"h\xc3"}, {}, "<p>ok \xfe</p>"}};
  std::string out = SearchIndexJson(pages);
  nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << out;
  EXPECT_EQ(doc["pages"][0]["title"], "bad \xef\xbf\xbd title");
  EXPECT_EQ(doc["pages"][0]["url"], "/x.html");
}

}  // namespace
