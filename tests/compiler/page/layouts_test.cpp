// Templates built on other templates ("site": {"layouts": true}), through the
// real binary: chains of any depth, blocks defined at each level, and the
// chains that cannot be followed, with strict on and off.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

// Each row is built twice, first without strict and then with it. A row with an empty error must
// give the same page both times; a row with an error gives its page only without strict, and with
// strict fails and leaves no dist/index.html.
struct Chain {
  const char* name;
  std::map<std::string, std::string> templates;  // below templates/, post.tmpl the page's
  std::string pageBlocks;                        // after the page's content block
  std::string page;                              // the page written without strict
  // This is the whole strict message, file and position first. It must contain the words "layout
  // chain": the run without strict cuts the text there, and substr would throw if they were not
  // found.
  std::string error;                             // the chain's error; empty when it builds
};

// The bars keep the four slots apart, so an unfilled one shows as an empty field: without a [FOOT]
// the page ends in "|</b>". It stands above kChains because the rows copy it during static
// initialisation, which follows the order of definition.
const std::string kBase = "<b>[TITLE]|[CONTENT]|[SIDE]|[FOOT]</b>\n";

// Content is wrapped from the page outwards. In the second row post.tmpl makes <p>body</p>,
// mid.tmpl puts <m> round it, and base.tmpl sets the result in its [CONTENT]. The cycle row
// reports 1:3 because two spaces stand before the [LAYOUT] tag in mid.tmpl.
const Chain kChains[] = {
    {"one level", {{"base.tmpl", kBase}, {"post.tmpl", "[LAYOUT base/]\n<p>[CONTENT]</p>[SIDE]post[/SIDE]"}}, "",
     "<b>Hi|<p>body</p>|post|</b>\n", ""},
    {"two levels, the header after whitespace",
     {{"base.tmpl", kBase},
      {"mid.tmpl", " \n [LAYOUT base/]\r\n<m>[CONTENT]</m>[FOOT]mid[/FOOT]"},
      {"post.tmpl", "[LAYOUT mid/]\n<p>[CONTENT]</p>"}},
     "", "<b>Hi|<m><p>body</p></m>||mid</b>\n", ""},
    {"a block defined at each level: the nearest to the page wins",
     {{"base.tmpl", kBase},
      {"mid.tmpl", "[LAYOUT base/]\n<m>[CONTENT]|[SIDE]</m>[SIDE]mid[/SIDE][FOOT]mid foot[/FOOT]"},
      {"post.tmpl", "[LAYOUT mid/]\n<p>[CONTENT]</p>[SIDE]post [TITLE][/SIDE]"}},
     "", "<b>Hi|<m><p>body</p>|post Hi</m>|post Hi|mid foot</b>\n", ""},
    {"the page's own block wins over every template's",
     {{"base.tmpl", kBase},
      {"mid.tmpl", "[LAYOUT base/]\n<m>[CONTENT]</m>[SIDE]mid[/SIDE]"},
      {"post.tmpl", "[LAYOUT mid/]\n<p>[CONTENT]</p>[SIDE]post[/SIDE]"}},
     "[SIDE]page[/SIDE]", "<b>Hi|<m><p>body</p></m>|page|</b>\n", ""},
    {"a cycle: the chain ends before the template comes round again",
     {{"mid.tmpl", "  [LAYOUT post/]\n<m>[CONTENT]</m>"}, {"post.tmpl", "[LAYOUT mid/]\n<p>[CONTENT]</p>"}}, "",
     "<m><p>body</p></m>",
     "templates/mid.tmpl:1:3: error: layout chain templates/post.tmpl -> templates/mid.tmpl -> templates/post.tmpl: "
     "a template comes round again"},
    {"a missing parent: the chain ends at the template naming it",
     {{"post.tmpl", "[LAYOUT gone/]\n<p>[CONTENT]</p>"}}, "", "<p>body</p>",
     "templates/post.tmpl:1:1: error: layout chain templates/post.tmpl -> templates/gone.tmpl: unknown template "
     "\"gone\""},
    {"a misspelt parent: the nearest name is offered",
     {{"base.tmpl", kBase}, {"post.tmpl", "[LAYOUT bsae/]\n<p>[CONTENT]</p>"}}, "", "<p>body</p>",
     "templates/post.tmpl:1:1: error: layout chain templates/post.tmpl -> templates/bsae.tmpl: unknown template "
     "\"bsae\"; did you mean \"base\"?"},
    {"a name leaving the templates folder",
     {{"post.tmpl", "[LAYOUT ../pages/x/]\n<p>[CONTENT]</p>"}}, "", "<p>body</p>",
     "templates/post.tmpl:1:1: error: layout chain templates/post.tmpl -> templates/../pages/x.tmpl: \"../pages/x\" "
     "leaves the templates folder templates/"},
};

class LayoutChains : public ::testing::TestWithParam<Chain> {};

TEST_P(LayoutChains, BuildOnTheirParentsOrNameTheChainThatFails) {
  const Chain& c = GetParam();
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "strict absent");
    // A fresh folder for each pass matters: the failing strict rows check that dist/index.html is
    // absent, and a page left by the pass without strict would break that.
    TempDir ws;
    // pages/x.tmpl really exists, so the row naming ../pages/x is refused for leaving the
    // templates folder and not because the file is absent.
    WriteTree(ws.path(), {{"config.json", std::string("{\"site\": {\"layouts\": true") +
                                              (strict ? ", \"strict\": true" : ", \"strict\": false") + "}}"},
                          {"pages/x.tmpl", "<outside>[CONTENT]"},
                          {"pages/index.html", "[HEAD template=\"post\" title=\"Hi\"/][CONTENT]body[/CONTENT]" +
                                                   c.pageBlocks}});
    for (const auto& [rel, text] : c.templates) WriteTree(ws.path(), {{"templates/" + rel, text}});
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    std::string log = ReadFile(ws / "logs/error_logs.log");
    if (!strict) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(ws / "dist/index.html"), c.page);
      if (!c.error.empty()) {
        // The log names the page where the strict message names the template and position, so only
        // the part from "layout chain" on is compared.
        EXPECT_NE(log.find("Unable to render page: pages/index.html: " + c.error.substr(c.error.find("layout chain"))),
                  std::string::npos)
            << log;
      }
      continue;
    }
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(ws / "dist/index.html"), c.page);
      EXPECT_EQ(r.err.find(": error: "), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.status, 0);
      // The parenthesis stays open because the position after the page's path is not compared.
      EXPECT_NE(r.err.find(c.error + " (called from pages/index.html"), std::string::npos) << r.err;
      EXPECT_FALSE(testsupport::Exists(ws / "dist/index.html"));
    }
  }
}

// Rows are numbered because their names hold spaces and commas, which GoogleTest does not accept
// in test names. Numbers start at 0, so Case4 is the cycle row, and a row inserted higher up
// shifts those below it.
INSTANTIATE_TEST_SUITE_P(Table, LayoutChains, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// With the switch absent, a [LAYOUT] line is a placeholder as any other.
TEST(LayoutsAbsent, ALayoutLineIsAnUnfilledPlaceholder) {
  TempDir ws;
  WriteTree(ws.path(), {{"config.json", "{}"},
                        {"templates/base.tmpl", "<b>[CONTENT]</b>"},
                        {"templates/post.tmpl", "[LAYOUT base/]\n<p>[CONTENT]</p>"},
                        {"pages/index.html", "[HEAD template=\"post\"/][CONTENT]body[/CONTENT]"}});
  EXPECT_EQ(RunTamblo({"compile"}, ws.path()).status, 0);
  // The placeholder is emptied but its line break stays, hence the leading newline. With layouts
  // on, the break after the header is dropped, as the rows of kChains show.
  EXPECT_EQ(ReadFile(ws / "dist/index.html"), "\n<p>body</p>");
}

}  // namespace
