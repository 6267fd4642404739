// YAML front matter at the top of Markdown pages ("site": {"front_matter":
// true}), through the real binary: its keys as the page's variables, the
// blocks that cannot be read, with strict on and off, and the pages that
// list it.

#include <string>

#include <gtest/gtest.h>

#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

// One row describes two builds of the same page, one without strict and one with it. The expected
// problem is stored once, in its strict wording, and the test cuts it down for the other build.
struct Case {
  const char* name;
  std::string page;   // pages/post.md
  // A row with both this and the error empty, such as the draft, expects a build that succeeds and
  // writes no page.
  std::string out;    // dist/post.html without strict; empty: not written
  // Searched for as a part of stderr, so a prefix is enough: "pages/post.md:3:" pins the line and
  // leaves column and wording open.
  std::string error;  // the strict build's error (and the warning without it); empty: none
};

// The bars keep a missing variable visible: a page with only the title F gives "<t>F||||", three
// empty places before the content.
const std::string kTemplate = "<t>[TITLE]|[DATE]|[TAGS]|[AUTHOR]|[CONTENT]</t>";

const Case kCases[] = {
    {"scalars, a list and a date; keys lower-cased as attributes are",
     "---\nTitle: Hi there\ndate: 2024-01-05\ntags: [a, b]\nauthor: \"Ann: B\"\n---\nbody\n",
     "<t>Hi there|2024-01-05|a, b|Ann: B|<p>body</p>\n</t>", ""},
    {"a block list and a closing ... line", "---\ntitle: L\ntags:\n  - x\n  - y\n...\nbody\n",
     "<t>L||x, y||<p>body</p>\n</t>", ""},
    {"draft: true is not written", "---\ntitle: D\ndraft: true\n---\nbody\n", "", ""},
    {"invalid YAML: built without its variables, the block left out", "---\ntitle: [a\nx: 1\n---\nbody\n",
     "<t>||||<p>body</p>\n</t>", "pages/post.md:3:"},
    {"an unclosed bracket: told where it opened", "---\ntitle: T\ntags: [a, b\n---\nbody\n",
     "<t>||||<p>body</p>\n</t>",
     "pages/post.md:4:1: error: the front matter is not valid YAML: did not find expected ',' or ']' while parsing a "
     "flow sequence opened at line 3"},
    {"front matter beside a header tag: the front matter is used",
     "---\ntitle: F\n---\n[HEAD title=\"H\"/]\nbody\n", "<t>F||||<p>&#91;HEAD title=\"H\"/]\nbody</p>\n</t>",
     "pages/post.md:4:1: error: this page has both front matter and a [HEAD] tag"},
    {"a --- rule later in the text is a thematic break",
     "[HEAD title=\"R\"/]\nintro\n\n---\n\ntitle: x\n\n---\n", "<t>R||||<p>intro</p>\n<hr>\n<p>title: x</p>\n<hr>\n</t>", ""},
    {"a first --- never closed is text, and told", "---\ntitle: x\n", "<t>||||<hr>\n<p>title: x</p>\n</t>",
     "pages/post.md:1:1: error: this page starts with \"---\" but no line \"---\" or \"...\" closes its front matter"},
    {"template: chooses the page's template", "---\ntemplate: post\ntitle: P\n---\nbody\n",
     "<p>P:<p>body</p>\n</p>", ""},
    {"nesting past the bound is an error, not a deep descent",
     "---\na: " + std::string(100000, '[') + "\n---\nbody\n", "<t>||||<p>body</p>\n</t>",
     "pages/post.md:2:67: error: the front matter nests deeper than 64 levels"},
    {"a nested mapping is left out", "---\ntitle: N\nmeta: {a: 1}\n---\nbody\n", "<t>N||||<p>body</p>\n</t>", ""},
};

// Both switches are written out whichever way they are set: config(true, false) ends in
// "front_matter": true, "strict": false}}.
std::string config(bool frontMatter, bool strict) {
  return std::string("{\"site\": {\"markdown\": true, \"lists\": true") + (frontMatter ? ", \"front_matter\": true" : ", \"front_matter\": false") +
         (strict ? ", \"strict\": true" : ", \"strict\": false") + "}}";
}

class FrontMatterPages : public ::testing::TestWithParam<Case> {};

TEST_P(FrontMatterPages, GiveThePageItsVariables) {
  const Case& c = GetParam();
  // Each build gets its own workspace, so a page written without strict cannot be mistaken for
  // output of the strict build.
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "strict absent");
    TempDir ws;
    WriteTree(ws.path(), {{"config.json", config(true, strict)},
                          {"templates/base.tmpl", kTemplate},
                          {"templates/post.tmpl", "<p>[TITLE]:[CONTENT]</p>"},
                          {"pages/post.md", c.page}});
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    bool fails = strict && c.error.find(": error: ") != std::string::npos;
    // An error text without ": error: " in it, like "pages/post.md:3:", comes in here through the
    // second half of the condition.
    if (fails || (strict && !c.error.empty())) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      EXPECT_FALSE(testsupport::Exists(ws / "dist/post.html"));
      // A failed strict build has no page to compare, and the checks below expect status 0.
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.out.empty()) {
      EXPECT_FALSE(testsupport::Exists(ws / "dist/post.html"));
    } else {
      EXPECT_EQ(ReadFile(ws / "dist/post.html"), c.out);
    }
    if (!c.error.empty()) {
      // Without strict only the place is compared, since the wording after it says warning:
      // "pages/post.md:4:1: error: ..." becomes "pages/post.md:4:1". When ": error: " is not
      // found, find gives npos and substr keeps the whole text.
      std::string warned = c.error.substr(0, c.error.find(": error: "));
      EXPECT_NE(r.err.find(warned), std::string::npos) << r.err;
    } else {
      // Only errors are ruled out here, so a row may still print a warning, as a value left out
      // does.
      EXPECT_EQ(r.err.find(": error: "), std::string::npos) << r.err;
    }
  }
}

// Tests are named by position from zero, so a row added in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(Table, FrontMatterPages, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// With the switch absent (or false) the block is Markdown, as it always was.
TEST(FrontMatterAbsent, TheBlockIsMarkdownText) {
  std::string built[2];
  for (int i = 0; i < 2; ++i) {
    TempDir ws;
    WriteTree(ws.path(), {{"config.json", i == 0 ? config(false, false)
                                                 : "{\"site\": {\"markdown\": true, \"lists\": true, "
                                                   "\"front_matter\": false}}"},
                          {"templates/base.tmpl", kTemplate},
                          {"pages/post.md", "---\ntitle: Hi\n---\nbody\n"}});
    ASSERT_EQ(RunTamblo({"compile"}, ws.path()).status, 0);
    built[i] = ReadFile(ws / "dist/post.html");
  }
  // Read as Markdown, the first --- is a thematic break, while the second underlines "title: Hi"
  // and makes it a level 2 heading.
  EXPECT_EQ(built[0], "<t>||||<hr>\n<h2 id=\"title-hi\">title: Hi</h2>\n<p>body</p>\n</t>");
  EXPECT_EQ(built[1], built[0]);
}

// A front-matter post is listed, and goes to the feed, with its title and date.
TEST(FrontMatterLists, APostIsListedAndFedWithItsTitleAndDate) {
  TempDir ws;
  // The draft has the latest date and lies in the folder that both the list and the feed read, so
  // only its draft key can keep it out.
  WriteTree(ws.path(),
            {{"config.json",
              "{\"site\": {\"markdown\": true, \"front_matter\": true, \"lists\": true, \"sitemap\": true, "
              "\"feed_folder\": \"blog/\", \"feed_title\": \"B\"}, \"globals\": {\"url\": \"https://example.org\"}}"},
             {"templates/base.tmpl", "[CONTENT]"},
             {"widgets/card.tmpl", "[TITLE]@[DATE];"},
             {"pages/index.html", "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" sort=\"date\"/][/CONTENT]"},
             {"pages/blog/a.md", "---\ntitle: First post\ndate: 2024-01-05\n---\nA.\n"},
             {"pages/blog/b.md", "---\ntitle: Second\ndate: 2024-02-01\n---\nB.\n"},
             {"pages/blog/c.md", "---\ntitle: Hidden\ndate: 2024-03-01\ndraft: true\n---\nC.\n"}});
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole page is compared, which proves three things at once: the earlier date comes first,
  // the draft is absent, and nothing stands between the cards but their own ";".
  EXPECT_EQ(ReadFile(ws / "dist/index.html"), "First post@2024-01-05;Second@2024-02-01;");
  std::string feed = ReadFile(ws / "dist/feed.xml");
  EXPECT_NE(feed.find("<title>First post</title>"), std::string::npos) << feed;
  // A date without a time appears in the feed as midnight UTC.
  EXPECT_NE(feed.find("2024-02-01T00:00:00Z"), std::string::npos) << feed;
  EXPECT_EQ(feed.find("Hidden"), std::string::npos) << feed;
  std::string sitemap = ReadFile(ws / "dist/sitemap.xml");
  // The sitemap is searched by output path, so the .md pages are looked for as .html.
  EXPECT_NE(sitemap.find("blog/a.html"), std::string::npos) << sitemap;
  EXPECT_EQ(sitemap.find("blog/c.html"), std::string::npos) << sitemap;
}

}  // namespace
