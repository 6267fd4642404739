// What a page knows of itself, through the real binary: its summary, word
// count and reading time, the headings of a table of contents with their ids,
// self-links on headings, and lists ordered by weight; in the page's own
// template, in list cards and in the feed.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/page/page_facts.h"
#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

// Compiles small sites with the real binary and compares the built files with the output expected:
// summaries and counts, headings and their table of contents, heading links, cards and feed, and
// order by weight. The table-driven tests go through built, which writes a config and the files
// into a fresh folder, compiles and returns one file; only the test of heading levels calls
// TocHtml directly. kConfig stops inside its "site" object, so whoever uses it must add the two
// closing braces.
const char* kConfig =
    R"({"globals": {"url": "http://example.com/"}, "site": {"markdown": true, "front_matter": true,)"
    R"( "lists": true, "dates": true, "feed_folder": "blog/")";

// Builds files with the config's "site" keys plus extra, and gives dist/rel.
std::string built(const std::map<std::string, std::string>& files, const std::string& rel,
                  const std::string& extra = "") {
  TempDir ws;
  // extra lands right after the last "site" key, so it must start with a comma, as in ,
  // "heading_anchors": true; the braces then close "site" and the whole config.
  WriteTree(ws.path(), {{"config.json", std::string(kConfig) + extra + "}}"}});
  WriteTree(ws.path(), files);
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  // An ASSERT would not compile here, since it returns nothing from a function that must return a
  // string. After a failed compile the caller's comparison therefore still runs.
  EXPECT_EQ(r.status, 0) << r.err;
  return ReadFile(ws / ("dist/" + rel));
}

// n words with single spaces and a final newline, 2n characters in all: words(3) is "w w w\n". The
// table cuts words(220) to 439 characters to drop that newline, because the paragraph ends without
// it.
std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i ? " w" : "w";
  return s + "\n";
}

struct Fact {
  const char* name;
  const char* page;  // below pages/
  std::string text;
  std::string want;  // the page built through "S=[SUMMARY]|W=[WORD_COUNT]|R=[READING_TIME]"
};

// Reading time is the word count over 220, rounded up: 220 words give 1, 221 give 2, and an empty
// page gives 0. Headings and link texts count but link addresses do not, so "# Title", "First
// [link](x.html) here." and "Second." make 5. Signs standing alone, such as & and --, add nothing.
// A markup page gets counts but no summary, even with a paragraph in it.
const Fact kFacts[] = {
    {"<!--more--> ends the summary", "a.md", "Teaser *one*.\n\nTwo.\n<!--more-->\n\nRest of it.\n",
     "S=<p>Teaser <em>one</em>.</p>\n<p>Two.</p>|W=6|R=1"},
    {"else the first paragraph", "a.md", "# Title\n\nFirst [link](x.html) here.\n\nSecond.\n",
     "S=<p>First <a href=\"x.html\">link</a> here.</p>|W=5|R=1"},
    {"no paragraph, no summary", "a.md", "# Only\n", "S=|W=1|R=1"},
    {"<!--more--> in a code block is code", "a.md", "```\n<!--more-->\n```\n\nPara.\n", "S=<p>Para.</p>|W=1|R=1"},
    {"the header's own summary wins", "a.md", "---\nsummary: Mine\n---\nText.\n", "S=Mine|W=1|R=1"},
    {"an empty page", "a.md", "", "S=|W=0|R=0"},
    {"220 words are one minute", "a.md", words(220), "S=<p>" + words(220).substr(0, 439) + "</p>|W=220|R=1"},
    {"221 words are two", "a.md", words(221), "S=<p>" + words(221).substr(0, 441) + "</p>|W=221|R=2"},
    {"signs and references are no words", "a.md", "a & b -- c\n", "S=<p>a &amp; b -- c</p>|W=3|R=1"},
    {"a markup page: its text without tags", "a.html",
     "[HEAD title=\"x\"/][CONTENT]<p>Hello <b>big</b> world</p>[/CONTENT]", "S=|W=3|R=1"},
};

class PageFacts : public ::testing::TestWithParam<Fact> {};

TEST_P(PageFacts, InThePagesTemplate) {
  const Fact& f = GetParam();
  // Both a.md and a.html are built to dist/a.html, so one output path serves every row.
  std::string out = built({{"templates/base.tmpl", "S=[SUMMARY]|W=[WORD_COUNT]|R=[READING_TIME]"},
                           {std::string("pages/") + f.page, f.text}},
                          "a.html");
  EXPECT_EQ(out, f.want);
}

// GoogleTest allows no spaces or signs in a test name, so the rows are told apart by index and not
// by their descriptive names.
INSTANTIATE_TEST_SUITE_P(Table, PageFacts, ::testing::ValuesIn(kFacts),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

struct Toc {
  const char* name;
  std::string md;
  std::string headings;  // the page's headings, one line each
  std::string toc;       // [TOC]
};

// Ids are the lower-cased text with spaces as hyphens and signs such as < dropped; a taken id gets
// the first free number. For A, A, A-1, a: the first is "a", the second "a-1"; A-1 finds "a-1"
// taken and becomes "a-1-1"; the last finds "a" and "a-1" taken and becomes "a-2". A level 3
// heading before any level 2 stands at the top of the table instead of inside an empty item.
const Toc kTocs[] = {
    {"levels 2 and 3 nest, 1 and 4 are left out", "# T\n## A\n### B\n#### C\n## D\n",
     "<h1 id=\"t\">T</h1>\n<h2 id=\"a\">A</h2>\n<h3 id=\"b\">B</h3>\n<h4 id=\"c\">C</h4>\n<h2 id=\"d\">D</h2>\n",
     "<nav class=\"toc\"><ol><li><a href=\"#a\">A</a><ol><li><a href=\"#b\">B</a></li></ol></li>"
     "<li><a href=\"#d\">D</a></li></ol></nav>"},
    {"no heading in range, no table", "# Top\n\ntext\n", "<h1 id=\"top\">Top</h1>\n<p>text</p>\n", ""},
    {"repeated texts get distinct ids", "## A\n## A\n## A-1\n## a\n",
     "<h2 id=\"a\">A</h2>\n<h2 id=\"a-1\">A</h2>\n<h2 id=\"a-1-1\">A-1</h2>\n<h2 id=\"a-2\">a</h2>\n",
     "<nav class=\"toc\"><ol><li><a href=\"#a\">A</a></li><li><a href=\"#a-1\">A</a></li>"
     "<li><a href=\"#a-1-1\">A-1</a></li><li><a href=\"#a-2\">a</a></li></ol></nav>"},
    {"code and links are text in the table", "## Use `x<y` and [docs](d.html)\n",
     "<h2 id=\"use-xy-and-docs\">Use <code>x&lt;y</code> and <a href=\"d.html\">docs</a></h2>\n",
     "<nav class=\"toc\"><ol><li><a href=\"#use-xy-and-docs\">Use x&lt;y and docs</a></li></ol></nav>"},
    {"a deeper heading first, then back up", "### B\n## A\n",
     "<h3 id=\"b\">B</h3>\n<h2 id=\"a\">A</h2>\n",
     "<nav class=\"toc\"><ol><li><a href=\"#b\">B</a></li><li><a href=\"#a\">A</a></li></ol></nav>"},
};

class TableOfContents : public ::testing::TestWithParam<Toc> {};

TEST_P(TableOfContents, HeadingsAndTheirTable) {
  const Toc& t = GetParam();
  // The bar separates the two results, so a row with an empty table must end right after it.
  std::string out = built({{"templates/base.tmpl", "[CONTENT]|[TOC]"}, {"pages/a.md", t.md}}, "a.html");
  EXPECT_EQ(out, t.headings + "|" + t.toc);
}

INSTANTIATE_TEST_SUITE_P(Table, TableOfContents, ::testing::ValuesIn(kTocs),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(TableOfContentsLevels, FromAndTo) {
  std::vector<compiler::Heading> h = {{1, "T", "t"}, {2, "A", "a"}, {3, "B", "b"}, {4, "C", "c"}};
  // Both ends of the range are included. The outermost list starts at the first heading in range,
  // so with 3 to 4 B stands at the top although its parent A is left out.
  EXPECT_EQ(compiler::TocHtml(h, 1, 2),
            "<nav class=\"toc\"><ol><li><a href=\"#t\">T</a><ol><li><a href=\"#a\">A</a></li></ol></li></ol></nav>");
  EXPECT_EQ(compiler::TocHtml(h, 3, 4),
            "<nav class=\"toc\"><ol><li><a href=\"#b\">B</a><ol><li><a href=\"#c\">C</a></li></ol></li></ol></nav>");
  // Nothing in range gives an empty string, not an empty nav element.
  EXPECT_EQ(compiler::TocHtml(h, 5, 6), "");
  // The id is escaped for an attribute and the text for HTML, so neither a quote nor a < can break
  // the markup.
  EXPECT_EQ(compiler::TocHtml({{2, "a<b", "x\"y"}}), "<nav class=\"toc\"><ol><li><a href=\"#x&quot;y\">a&lt;b</a></li></ol></nav>");
}

TEST(HeadingAnchors, OnLevelTwoAndDeeperOnlyWhenAsked) {
  std::map<std::string, std::string> files = {{"templates/base.tmpl", "[CONTENT]"},
                                              {"pages/a.md", "# T\n## A\n### [B](b.html)\n"}};
  // The self-link comes after the heading's content, which keeps it outside the link already in B;
  // HTML does not allow one link inside another.
  EXPECT_EQ(built(files, "a.html", R"(, "heading_anchors": true)"),
            "<h1 id=\"t\">T</h1>\n"
            "<h2 id=\"a\">A <a class=\"anchor\" href=\"#a\" aria-label=\"Link to this heading\">#</a></h2>\n"
            "<h3 id=\"b\"><a href=\"b.html\">B</a> <a class=\"anchor\" href=\"#b\" aria-label=\"Link to this "
            "heading\">#</a></h3>\n");
  EXPECT_EQ(built(files, "a.html"), "<h1 id=\"t\">T</h1>\n<h2 id=\"a\">A</h2>\n<h3 id=\"b\"><a href=\"b.html\">B</a></h3>\n");
}

// A blog whose cards show each post's summary and length, and whose feed
// carries the summary of a post without a description.
TEST(PageFactsInLists, CardsAndFeed) {
  TempDir ws;
  WriteTree(ws.path(), {{"config.json", std::string(kConfig) + "}}"},
                        {"templates/base.tmpl", "[CONTENT]"},
                        {"widgets/card.tmpl", "<[TITLE]:[SUMMARY]:[WORD_COUNT]:[READING_TIME]>"},
                        {"pages/blog/a.md", "---\ntitle: A\ndate: 2024-01-01\n---\nAlpha *one*.\n\nMore.\n"},
                        {"pages/blog/b.md",
                         "---\ntitle: B\ndate: 2024-01-02\ndescription: Own words\n---\nBeta.\n<!--more-->\nRest.\n"},
                        {"pages/list.html",
                         "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" sort=\"date\"/][/CONTENT]"}});
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Sorting by date puts the older post first. A counts Alpha, one and More; B counts Beta and
  // Rest, so the words after the marker still count though the summary stops before it.
  EXPECT_EQ(ReadFile(ws / "dist/list.html"), "<A:<p>Alpha <em>one</em>.</p>:3:1><B:<p>Beta.</p>:2:1>");
  std::string feed = ReadFile(ws / "dist/feed.xml");
  // The summary is HTML carried as text in XML, so its tags appear escaped once.
  EXPECT_NE(feed.find("<content type=\"html\">&lt;p&gt;Alpha &lt;em&gt;one&lt;/em&gt;.&lt;/p&gt;</content>"),
            std::string::npos) << feed;
  // The closing entry tag right after the summary proves that a post with its own description gets
  // no content element behind it.
  EXPECT_NE(feed.find("<summary>Own words</summary>\n  </entry>"), std::string::npos) << feed;
  EXPECT_EQ(feed.find("&lt;p&gt;Beta"), std::string::npos) << feed;
}

struct Weighed {
  const char* name;
  const char* attrs;
  const char* want;
};

// a:10 b:9 c:9 d:none e:"x" f:-1 g:2.5
const Weighed kWeights[] = {
    {"numbers as numbers, ties in path order, none last", "sort=\"weight\"", "f g b c a d e "},
    {"descending: none last still", "sort=\"weight\" order=\"desc\"", "a b c g f d e "},
};

class Weights : public ::testing::TestWithParam<Weighed> {};

TEST_P(Weights, OrderLists) {
  const Weighed& w = GetParam();
  // Weights come from header tags and from front matter alike. Spaces around a number are ignored,
  // and "x" is no number, so e sorts with the unweighted d.
  std::map<std::string, std::string> files = {
      {"templates/base.tmpl", "[CONTENT]"},
      {"widgets/card.tmpl", "[TITLE] "},
      {"pages/docs/a.html", "[HEAD title=\"a\" weight=\"10\"/]"},
      {"pages/docs/b.html", "[HEAD title=\"b\" weight=\"9\"/]"},
      {"pages/docs/c.md", "---\ntitle: c\nweight: 9\n---\n"},
      {"pages/docs/d.html", "[HEAD title=\"d\"/]"},
      {"pages/docs/e.html", "[HEAD title=\"e\" weight=\"x\"/]"},
      {"pages/docs/f.html", "[HEAD title=\"f\" weight=\"-1\"/]"},
      {"pages/docs/g.html", "[HEAD title=\"g\" weight=\" 2.5 \"/]"},
      {"pages/menu.html", std::string("[CONTENT][PAGE_LIST folder=\"docs/\" widget=\"card\" ") + w.attrs +
                              "/][/CONTENT]"}};
  // Rising order is -1, 2.5, 9, 9, 10; compared as text, 10 would come before 9. Descending turns
  // the numbers round but leaves b before c, and d and e stay at the end.
  EXPECT_EQ(built(files, "menu.html"), w.want);
}

INSTANTIATE_TEST_SUITE_P(Table, Weights, ::testing::ValuesIn(kWeights),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
