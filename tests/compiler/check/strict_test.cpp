// The strict build ("site": {"strict": true}): each mistake reported at its
// source in the compiler's shape, the page with an error left unwritten, the
// summary line and the exit status; broken local links found after the build.
// Without the setting, the same mistakes leave today's quiet build.

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/driver/compiler.h"
#include "compiler/markup/diagnostics.h"
#include "compiler/driver/incremental.h"
#include "compiler/check/linkcheck.h"
#include "constants/constants.h"
#include "support/process.h"
#include "support/support.h"
#include "support/workspace.h"

using testsupport::Exists;
using testsupport::Files;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::Workspace;

namespace {

// Without strict, a build with a "site" section shows on standard error each
// warning and error it logs, and exactly when it logs one.
void ExpectProblemsShown(const std::string& log, const std::string& all, const std::string& want) {
  // Takes the summary line off standard error first, because a build prints that line whether or
  // not it met a problem. What remains should be empty exactly when the log holds no warning and
  // no error.
  const std::string err = testsupport::WithoutSummary(all);
  // A level counts where it begins a line: after a newline, or at offset 0, where rfind(x, 0) == 0
  // is a "starts with" test. The same word in the middle of a message is not taken for a logged
  // problem.
  bool logged = log.find("\nWARN: ") != std::string::npos || log.rfind("WARN: ", 0) == 0 ||
                log.find("\nERROR: ") != std::string::npos || log.rfind("ERROR: ", 0) == 0;
  // Compares two truth values, so it fails both ways: when a problem was logged but not shown, and
  // when something was shown that has no warning or error in the log.
  EXPECT_EQ(!err.empty(), logged) << err << log;
  // Looks for the lines of want one at a time, in whatever order standard error has them. A line
  // counts when it ends in a newline, so text after the last newline would not be checked, and an
  // empty want adds no check beyond the comparison above.
  size_t from = 0;
  for (size_t end; (end = want.find('\n', from)) != std::string::npos; from = end + 1)
    EXPECT_NE(err.find(want.substr(from, end - from)), std::string::npos) << err;
}

}  // namespace
using testsupport::WriteTree;

namespace {

// Builds config.json from pieces. For (true, false) the "site" section reads {"strict": true,
// "nested_widgets": false}. Both keys are written whatever their value, so the build without
// strict sees the key set to false.
std::string config(bool strict, bool nested) {
  return std::string(R"({"parser": {"log_level": 5}, "site": {"strict": )") + (strict ? "true" : "false") +
         R"(, "nested_widgets": )" + (nested ? "true" : "false") + "}}";
}

// A small site that builds cleanly; each mistake changes or adds files.
Files baseSite() {
  // The rows lean on these files. site/footer.tmpl and site_header.tmpl are the two ways a widget
  // name can map to a file; docs/ has an index file and empty/ has none, for links to folders;
  // pages/other.html is the one page here, so a row that adds a single page expects "2 pages".
  return {
      {"templates/base.tmpl", "<html><body>[CONTENT]</body></html>\n"},
      {"widgets/site/footer.tmpl", "<footer>\n  [COPY/]\n</footer>\n"},
      {"widgets/site_header.tmpl", "<header>[CONTENT]</header>\n"},
      {"widgets/site/menu.tmpl", "<nav>menu</nav>\n"},
      {"includes/docs/index.html", "docs\n"},
      {"includes/empty/style.css", "p {}\n"},
      {"pages/other.html", "[CONTENT]other[/CONTENT]\n"},
  };
}

// One row of the StrictBuild table: the files that bring the mistake in, and what a strict build
// must print, return and write because of it. The build without strict reads just files, page and
// nested, since its expectations are the same for each row.
struct Mistake {
  const char* name;
  Files files;
  const char* page;         // the output file of the page under test, below dist/
  const char* diagnostics;  // standard error before the summary line
  const char* tally;        // the summary line's counts
  // The exit status of the strict build. It also picks the other expectations: 1 asks for "1
  // error, 0 warnings" and an ERROR in the log, 0 asks for "0 errors" and a WARN.
  int status;
  // Whether dist/ holds the page after the strict build. In these rows an error goes with false
  // and a warning about a link with true.
  bool written;
  bool nested = false;  // widgets call widgets
};

// Positions are line:column counted from 1, with the column in bytes. In "<p>x</p> [/FOOTER]" the
// markup takes columns 1 to 8 and the space 9, so the tag is at 10. In the invalid UTF-8 row the
// two-byte letter takes columns 7 and 8, which puts the bad byte at 10, while the caret below it
// stands after 8 spaces because it follows characters.
std::vector<Mistake> mistakes() {
  // The diagnostics are compared as a whole, so their order matters. Link warnings come sorted by
  // target and not in page order: "a b.html" is reported before "gone.html" although its link
  // stands last in the page. Pages are counted from baseSite's single page, hence "3 pages in" for
  // the row that adds both p.html and index.html.
  return {
      {"unclosed block",
       {{"pages/p.html", "[HEAD title=\"T\"/]\n[CONTENT]\n<p>x</p>\n"}},
       "p.html",
       "pages/p.html:2:1: error: [CONTENT] is opened here and never closed\n[CONTENT]\n^\n",
       "2 pages in", 1, false},
      {"unclosed widget tag, blamed where it opens, not where the block closes",
       {{"pages/p.html", "[CONTENT]\n<p>x</p>\n\t[SITE_FOOTER]\n<p>y</p>\n[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:3:2: error: [SITE_FOOTER] is opened here and never closed\n\t[SITE_FOOTER]\n\t^\n",
       "2 pages in", 1, false},
      {"stray closing tag, saying what was expected",
       {{"pages/p.html", "[CONTENT]\n<p>x</p> [/FOOTER]\n[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:2:10: error: [/FOOTER] closes no open tag; expected [/CONTENT]\n<p>x</p> [/FOOTER]\n         ^\n",
       "2 pages in", 1, false},
      {"unclosed quote in the header",
       {{"pages/p.html", "[HEAD title=\"T /]\n[CONTENT]\n<p class=\"x\">x</p>\n[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:1:13: error: the quote opened here is never closed: expected \" before the ] that ends the tag\n"
       "[HEAD title=\"T /]\n            ^\n",
       "2 pages in", 1, false},
      {"attribute without a quoted value",
       {{"pages/p.html", "[CONTENT]\n[SITE_HEADER link=#]x[/SITE_HEADER]\n[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:2:18: error: attribute link has no quoted value after =: expected link=\"...\"\n"
       "[SITE_HEADER link=#]x[/SITE_HEADER]\n                 ^\n",
       "2 pages in", 1, false},
      {"missing template with a near name",
       {{"pages/p.html", "[HEAD template=\"bsae\"/]\n[CONTENT]x[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:1:1: error: unknown template \"bsae\": looked for templates/bsae.tmpl; did you mean \"base\"?\n"
       "[HEAD template=\"bsae\"/]\n^\n",
       "2 pages in", 1, false},
      {"missing widget with a near name",
       {{"pages/p.html", "[CONTENT]\n  [SITE_HEADR/]\n[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:2:3: error: unknown widget [SITE_HEADR]: looked for widgets/site_headr.tmpl and "
       "widgets/site/headr.tmpl; did you mean \"site_header\"?\n  [SITE_HEADR/]\n  ^\n",
       "2 pages in", 1, false},
      {"fault inside a widget, named with the page that called it",
       {{"widgets/site/footer.tmpl", "<footer>\n    [/COPY]\n</footer>\n"},
        {"pages/p.html", "[CONTENT]\n<p>x</p>\n[SITE_FOOTER/]\n[/CONTENT]\n"}},
       "p.html",
       "widgets/site/footer.tmpl:2:5: error: a closing tag has no place in a template or widget: a placeholder is "
       "written [NAME] (called from pages/p.html:3:1)\n    [/COPY]\n    ^\n",
       "2 pages in", 1, false},
      {"fault inside a widget two levels down, with the whole chain of calls",
       {{"widgets/site/footer.tmpl", "<footer>\n  [SITE_MENU/]\n</footer>\n"},
        {"widgets/site/menu.tmpl", "<nav>\n  <a href=\"/\">[LABEL text=\"home]</a>\n</nav>\n"},
        {"pages/p.html", "[CONTENT]\n<p>x</p>\n[SITE_FOOTER/]\n[/CONTENT]\n"}},
       "p.html",
       "widgets/site/menu.tmpl:2:27: error: the quote opened here is never closed: expected \" (called from "
       "widgets/site/footer.tmpl:2:3, pages/p.html:3:1)\n  <a href=\"/\">[LABEL text=\"home]</a>\n"
       "                          ^\n",
       "2 pages in", 1, false, true},
      {"invalid UTF-8 byte",
       {{"pages/p.html", "[CONTENT]\n<p>caf\xC3\xA9 \xFF</p>\n[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:2:10: error: byte 0xff here is not valid UTF-8\n<p>caf\xC3\xA9 \xFF</p>\n        ^\n",
       "2 pages in", 1, false},
      {"broken link, named as a path of the site",
       {{"pages/blog/index.html", "[CONTENT]<a href=\"post-6.html\">next</a>[/CONTENT]\n"}},
       "blog/index.html",
       "pages/blog/index.html: warning: link to blog/post-6.html: no such page\n",
       "2 pages in", 0, true},
      {"link to a folder with and without its index file",
       {{"pages/p.html", "[CONTENT]<a href=\"/docs/\">d</a> <a href=\"empty/\">e</a> <a href=\"/\">home</a>"
                         "<a href=\"docs\">d</a>[/CONTENT]\n"},
        {"pages/index.html", "[CONTENT]home[/CONTENT]\n"}},
       "p.html",
       "pages/p.html: warning: link to empty/: no such page\n",
       "3 pages in", 0, true},
      {"links with query strings and fragments; outside links pass",
       {{"pages/p.html",
         "[CONTENT]<a href=\"other.html?x=1#top\">o</a><img src=\"./other.html#a\"><a href=\"#top\">t</a>"
         "<a href=\"gone.html?y=2#z\">g</a><a href=\"https://example.com/x\">x</a><a href=\"mailto:a@b\">m</a>"
         "<img src=\"data:image/png;base64,AA\"><a href=\"//cdn.example/x.js\">c</a>"
         "<a href=\"a%20b.html\">s</a>[/CONTENT]\n"}},
       "p.html",
       "pages/p.html: warning: link to a b.html: no such page\n"
       "pages/p.html: warning: link to gone.html: no such page\n",
       "2 pages in", 0, true},
  };
}

// Each row of the table becomes a test of its own, and that test builds the row's site twice, with
// strict and without.
class StrictBuild : public ::testing::TestWithParam<Mistake> {};

// Runs the real binary, so the exit status, standard error, the log file and dist/ are checked
// together for one mistake.
TEST_P(StrictBuild, ReportsAtTheSourceAndPublishesNoBrokenPage) {
  const Mistake& m = GetParam();
  // Both rounds make their own workspace, so the page that the build without strict must write
  // cannot have been left by another build.
  for (bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "strict absent");
    TempDir ws;
    WriteTree(ws.path(), baseSite());
    // Written after baseSite so that a row can replace one of its files. The rows with a fault
    // inside a widget depend on this: they put their own widgets/site/footer.tmpl over the sound
    // one.
    WriteTree(ws.path(), m.files);
    WriteTree(ws.path(), {{"config.json", config(strict, m.nested)}});
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    std::string page = ws / (std::string("dist/") + m.page);
    if (!strict) {
      // Successful, every page written, every problem shown.
      EXPECT_EQ(r.status, 0);
      // The wanted text is empty, so this asks just that standard error and the log agree on
      // whether there was a problem. The wording without strict is checked in the StrictTrial
      // table.
      ExpectProblemsShown(ReadFile(ws / "logs/error_logs.log"), r.err, "");
      EXPECT_TRUE(Exists(page));
      // The text ": error: " belongs to the located diagnostics of a strict build. Finding it here
      // would mean that strict checks ran with the setting off.
      EXPECT_EQ(ReadFile(ws / "logs/error_logs.log").find(": error: "), std::string::npos);
      continue;
    }
    EXPECT_EQ(r.status, m.status);
    // Splits standard error at the last "Built ", which begins the summary. The part before it is
    // the diagnostics and the part after it is the counts.
    size_t summary = r.err.rfind("Built ");
    ASSERT_NE(summary, std::string::npos) << r.err;
    // An exact comparison: an extra diagnostic, a lost source line or a caret in another column
    // fails the row.
    EXPECT_EQ(r.err.substr(0, summary), m.diagnostics);
    std::string last = r.err.substr(summary);
    // Compares the start of the summary as far as "Built 2 pages in". The seconds that follow
    // differ from run to run.
    EXPECT_EQ(last.rfind(std::string("Built ") + m.tally, 0), 0u) << last;
    // A row with an error must have exactly one error and no warning. Rows with status 0 leave the
    // number of warnings open, since one of them has two; the exact warnings were compared above.
    std::string counts = m.status ? ": 1 error, 0 warnings\n" : ": 0 errors, ";
    EXPECT_NE(last.find(counts), std::string::npos) << last;
    EXPECT_EQ(Exists(page), m.written);
    // The log has each diagnostic at its level, with its source lines.
    std::string log = ReadFile(ws / "logs/error_logs.log");
    // The first line of the diagnostic, up to its newline, is what gets searched for in the log.
    // It carries the file, the position and the message.
    std::string first = m.diagnostics;
    first = first.substr(0, first.find('\n'));
    // Asks that the level occurs somewhere in the log; the next check finds the message itself.
    // The two are not tied to the same line.
    EXPECT_NE(log.find(std::string(m.status ? "ERROR: " : "WARN: ")), std::string::npos);
    EXPECT_NE(log.find(first), std::string::npos) << log;
  }
}

// Tests are named by index because GoogleTest allows only letters, digits and underscores there,
// and the rows' names are sentences. Adding a row in the middle renumbers the ones after it, so
// the names should not be relied on in filters.
INSTANTIATE_TEST_SUITE_P(Mistakes, StrictBuild, ::testing::ValuesIn(mistakes()),
                         [](const ::testing::TestParamInfo<Mistake>& i) { return "Row" + std::to_string(i.index); });

// The mistakes of a newcomer's trial with the starter's settings on (nested
// widgets, lists, Markdown, links written with the site's address): each is
// an error or a warning in a strict build, counted in its summary, and what a
// build without strict says of it.
struct TrialMistake {
  // The sentence that describes the row. It does not appear in the test's name, which is the row's
  // index.
  const char* name;
  Files files;
  const char* page;          // the output file of the page under test, below dist/
  const char* diagnostics;   // strict: standard error before the summary line
  // The exit status is derived from this text as well: counts that begin with "0 errors" mean
  // status 0, and others mean 1. There is no separate field for it.
  const char* counts;        // strict: the summary's counts
  bool written;              // strict: the page is in dist/
  // Its lines are looked for in standard error, in no fixed order. An empty string does not demand
  // silence: it leaves just the check that standard error and the log agree.
  const char* plain;         // without strict: standard error
  const char* plainLog = "";  // without strict: a line the log holds
  // Spliced in directly before "nested_widgets", so a value that is not empty has to end with a
  // comma, as "\"sitemapp\": true, " does.
  const char* siteExtra = "";  // more keys of the "site" section
};

// The text in front of extra has a fixed length, and one row depends on it: it takes 84
// characters, so an unknown key put first in "site" is reported at config.json:1:85. Changing the
// log level to two digits or the address to a longer one moves that column. The address is also
// what the rows expand [URL/] to.
std::string trialConfig(bool strict, const std::string& extra) {
  return std::string(R"({"parser": {"log_level": 5}, "globals": {"url": "http://localhost:8080/"},)") +
         R"( "site": {)" + extra + R"("nested_widgets": true, "lists": true, "markdown": true, "strict": )" +
         (strict ? "true" : "false") + "}}";
}

// These rows also pin which mistakes stop a page. An unknown widget in a template or in a widget
// file is a warning here and the page is written, while StrictBuild expects an error for one
// called from the page itself.
std::vector<TrialMistake> trialMistakes() {
  // Some rows need a second look. The Markdown row has an error and yet a written page, because
  // dist/about.html still comes from the HTML source. In the row on ids, #top passes although no
  // element has that id, #old passes through the name attribute, and the warnings are sorted by
  // target, so docs/#x comes before p.html#gone.
  return {
      {"misspelt widget in a template",
       {{"templates/post.tmpl", "<html><body>[CONTENT]\n[SITE_FOOTR/]</body></html>\n"},
        {"pages/p.html", "[HEAD template=\"post\"/]\n[CONTENT]x[/CONTENT]\n"}},
       "p.html",
       "templates/post.tmpl:2:1: warning: unknown widget [SITE_FOOTR]: looked for widgets/site_footr.tmpl and "
       "widgets/site/footr.tmpl; did you mean \"site_footer\"? (called from pages/p.html:1:1)\n[SITE_FOOTR/]</body></html>\n^\n",
       "0 errors, 1 warning", true, ""},
      {"misspelt widget in a widget file",
       {{"widgets/site/menu.tmpl", "<nav>\n  [SITE_HEADR/]\n</nav>\n"},
        {"pages/p.html", "[CONTENT]\n[SITE_MENU/]\n[/CONTENT]\n"}},
       "p.html",
       "widgets/site/menu.tmpl:2:3: warning: unknown widget [SITE_HEADR]: looked for widgets/site_headr.tmpl and "
       "widgets/site/headr.tmpl; did you mean \"site_header\"? (called from pages/p.html:2:1)\n  [SITE_HEADR/]\n  ^\n",
       "0 errors, 1 warning", true, ""},
      {"placeholders pages leave empty are not told",
       {{"templates/post.tmpl", "<head>[HEAD]</head><body class=\"[BODYCLASS]\">[CONTENT][FOOTER][SIDEBAR]</body>\n"},
        {"pages/p.html", "[HEAD template=\"post\"/]\n[CONTENT]x[/CONTENT]\n"}},
       "p.html", "", "0 errors, 0 warnings", true, ""},
      {"list of a missing folder",
       {{"pages/p.html", "[CONTENT]\n  [PAGE_LIST folder=\"nope/\" widget=\"site_menu\"/]\n[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:2:3: error: unable to list pages: no folder \"nope/\" in the pages folder\n"
       "  [PAGE_LIST folder=\"nope/\" widget=\"site_menu\"/]\n  ^\n",
       "1 error, 0 warnings", false, "", "Unable to list pages: pages/p.html"},
      {"list with a missing widget",
       {{"pages/p.html", "[CONTENT]\n[PAGE_LIST folder=\"/\" widget=\"site_menus\"/]\n[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:2:1: error: unable to list pages: no widget \"site_menus\"\n"
       "[PAGE_LIST folder=\"/\" widget=\"site_menus\"/]\n^\n",
       "1 error, 0 warnings", false, "", "Unable to list pages: pages/p.html"},
      {"list with a bad attribute",
       {{"pages/p.html", "[CONTENT]\n[PAGE_LIST folder=\"/\" widget=\"site_menu\" limit=\"x\"/]\n[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:2:1: error: unable to list pages: bad limit=\"x\": a positive number\n"
       "[PAGE_LIST folder=\"/\" widget=\"site_menu\" limit=\"x\"/]\n^\n",
       "1 error, 0 warnings", false, "", "Unable to list pages: pages/p.html"},
      {"Markdown page beside its HTML page",
       {{"pages/about.md", "# About\n"}, {"pages/about.html", "[CONTENT]about[/CONTENT]\n"}},
       "about.html",
       "pages/about.md: error: pages/about.html makes the same page, dist/about.html: pages/about.md is not built\n",
       "1 error, 0 warnings", true,
       "pages/about.md: warning: pages/about.html makes the same page, dist/about.html: pages/about.md is not built\n",
       "Unable to Compile: pages/about.html and pages/about.md both make dist/about.html"},
      {"attribute value without a name",
       {{"pages/p.html", "[CONTENT]\n[SITE_HEADER =\"#\"]Go[/SITE_HEADER]\n[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:2:14: error: a value with no attribute name before its =: expected name=\"...\"\n"
       "[SITE_HEADER =\"#\"]Go[/SITE_HEADER]\n             ^\n",
       "1 error, 0 warnings", false, ""},
      {"date that is not a date",
       {{"pages/p.html", "[HEAD title=\"P\"\n      date=\"5 Jan 2024\"/]\n[CONTENT]x[/CONTENT]\n"}},
       "p.html",
       "pages/p.html:2:7: error: date=\"5 Jan 2024\" is not a date: expected YYYY-MM-DD, YYYY-MM-DDThh:mm or "
       "YYYY-MM-DDThh:mm:ss with Z or an offset such as +01:00, or a YAML timestamp such as 2024-01-05 10:30:00 "
       "+01:00\n      date=\"5 Jan 2024\"/]\n      ^\n",
       "1 error, 0 warnings", false, "", "pages/p.html:2:7: date=\"5 Jan 2024\" is not a date"},
      {"links written with the site's address",
       {{"pages/p.html", "[CONTENT]<a href=\"[URL/]other.html\">o</a> <a href=\"[URL/]gone.html\">g</a> "
                         "<a href=\"[URL/]\">home</a> <a href=\"http://localhost:8080/docs/\">d</a>[/CONTENT]\n"},
        {"pages/index.html", "[CONTENT]home[/CONTENT]\n"}},
       "p.html", "pages/p.html: warning: link to gone.html: no such page\n", "0 errors, 1 warning", true, ""},
      {"links to a part of a page, checked against its ids (an included page's too)",
       {{"pages/p.html", "[CONTENT]<h2 id=\"here\">h</h2><a name=\"old\"></a><a href=\"#here\">a</a> "
                         "<a href=\"#old\">b</a> <a href=\"#gone\">c</a> <a href=\"#top\">t</a> "
                         "<a href=\"other.html#nope\">o</a> <a href=\"[URL/]p.html#here\">s</a> "
                         "<a href=\"/docs/#x\">d</a>[/CONTENT]\n"}},
       "p.html",
       "pages/p.html: warning: link to docs/#x: no element with id \"x\" there\n"
       "pages/p.html: warning: link to other.html#nope: no element with id \"nope\" there\n"
       "pages/p.html: warning: link to p.html#gone: no element with id \"gone\" there\n",
       "0 errors, 3 warnings", true, ""},
      {"unknown key in the site section",
       {{"pages/p.html", "[CONTENT]x[/CONTENT]\n"}},
       "p.html",
       "config.json:1:85: warning: unknown key \"sitemapp\" in \"site\", ignored; did you mean \"sitemap\"?\n",
       "0 errors, 1 warning", true,
       "config.json:1:85: warning: unknown key \"sitemapp\" in \"site\", ignored; did you mean \"sitemap\"?\n", "",
       "\"sitemapp\": true, "},
  };
}

class StrictTrial : public ::testing::TestWithParam<TrialMistake> {};

// Like the StrictBuild test, but without strict it also compares the wording, and under strict it
// compares the full counts of the summary.
TEST_P(StrictTrial, EveryMistakeIsToldAndCounted) {
  const TrialMistake& m = GetParam();
  for (bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "strict off");
    TempDir ws;
    WriteTree(ws.path(), baseSite());
    WriteTree(ws.path(), m.files);
    // The configuration is written last and depends on the round, so the two builds differ in
    // nothing but the value of "strict".
    WriteTree(ws.path(), {{"config.json", trialConfig(strict, m.siteExtra)}});
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    std::string page = ws / (std::string("dist/") + m.page);
    std::string log = ReadFile(ws / "logs/error_logs.log");
    if (!strict) {
      EXPECT_EQ(r.status, 0);
      ExpectProblemsShown(log, r.err, m.plain);
      EXPECT_TRUE(Exists(page));
      // An empty plainLog is found at offset 0 of whatever the log holds, so rows that do not set
      // it pass here without a condition of their own.
      EXPECT_NE(log.find(m.plainLog), std::string::npos) << log;
      continue;
    }
    // True unless counts starts with "0 errors". For "0 errors, 3 warnings" rfind gives 0, so
    // status 0 is expected; for "1 error, 0 warnings" it finds nothing and status 1 is expected.
    bool errors = std::string(m.counts).rfind("0 errors", 0) != 0;
    EXPECT_EQ(r.status, errors ? 1 : 0);
    size_t summary = r.err.rfind("Built ");
    ASSERT_NE(summary, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, summary), m.diagnostics);
    std::string last = r.err.substr(summary);
    // The colon in front and the newline behind pin the counts at both ends: "10 errors" does not
    // pass for "0 errors", nor "1 warnings" for "1 warning".
    EXPECT_NE(last.find(std::string(": ") + m.counts + "\n"), std::string::npos) << last;
    EXPECT_EQ(Exists(page), m.written);
  }
}

// Named by index for the same reason as the StrictBuild rows.
INSTANTIATE_TEST_SUITE_P(Trial, StrictTrial, ::testing::ValuesIn(trialMistakes()),
                         [](const ::testing::TestParamInfo<TrialMistake>& i) { return "Row" + std::to_string(i.index); });

// The starter's canonical link names each page's own address, a page with a
// header tag and a Markdown page in a folder too.
TEST(StarterPages, CanonicalLinkIsThePagesOwnAddress) {
  TempDir ws;
  // The install command has to succeed first: index.html and custom.html, checked below, are not
  // written by this test, so they must come from it.
  ASSERT_EQ(RunTamblo({"install"}, ws.path()).status, 0);
  // Adds one page with a header tag at the top level, and one Markdown page in a folder whose
  // output name changes from .md to .html.
  WriteTree(ws.path(), {{"pages/q.html", "[HEAD title=\"Q\"/]\n[CONTENT]q[/CONTENT]\n"},
                        {"pages/blog/post.md", "[HEAD title=\"P\"/]\n# Post\n"}});
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The paths are those of the output, so blog/post.html stands for pages/blog/post.md. The link
  // has to name the file itself, index.html included.
  for (const char* page : {"index.html", "custom.html", "q.html", "blog/post.html"}) {
    SCOPED_TRACE(page);
    EXPECT_NE(ReadFile(ws / (std::string("dist/") + page))
                  .find(std::string("<link rel=\"canonical\" href=\"http://localhost:8080/") + page + "\">"),
              std::string::npos);
  }
}

// Under watch, drafts are written only with "drafts" in the "watch" section,
// and the next compile leaves none; a rebuild's line counts its errors and
// names no scratch file of an editor; a page that becomes a draft leaves
// dist/ under an update in place.
TEST(StrictWatch, DraftsOnRequestAndRebuildLinesThatTellErrors) {
  using namespace std::chrono_literals;
  // Each round runs a watch process of its own in a new workspace. The edits are made in the round
  // without drafts; the other round checks that the draft appears and that a later compile removes
  // it.
  for (bool drafts : {false, true}) {
    SCOPED_TRACE(drafts ? "drafts" : "no drafts");
    TempDir ws;
    int port = testsupport::FreePort();
    // The port goes into the configuration as a string. The 100 ms quiet time keeps the rebuilds
    // quick, and "incremental" makes them updates in place.
    WriteTree(ws.path(), {{"config.json", R"({"parser": {"log_level": 5, "port_number": ")" + std::to_string(port) +
                                              R"("}, "watch": {"host": "127.0.0.1", "quiet_ms": 100, "incremental": true, "drafts": )" +
                                              (drafts ? "true" : "false") + R"(}, "site": {"lists": true, "strict": true}})"},
                          {"templates/base.tmpl", "<html><body>[CONTENT]</body></html>\n"},
                          {"pages/index.html", "[CONTENT]home[/CONTENT]\n"},
                          {"pages/d.html", "[HEAD draft=\"true\"/]\n[CONTENT]draft[/CONTENT]\n"},
                          {"pages/p.html", "[CONTENT]p[/CONTENT]\n"}});
    testsupport::Process watch;
    auto out = [&] { return ReadFile(ws / "out.txt"); };
    // Waits until at least n rebuild lines have been printed since the process started. The count
    // runs over the whole output, so successive edits wait for 1, 2 and 3, not for 1 each time.
    auto rebuilt = [&](size_t n) {
      return testsupport::WaitFor(
          [&] {
            // One copy of the output is taken for each try, so the search does not run over text
            // that changes under it.
            std::string o = out();
            size_t count = 0;
            for (size_t at = o.find("Rebuilt "); at != std::string::npos; at = o.find("Rebuilt ", at + 1)) ++count;
            return count >= n;
          },
          30s);
    };
    // Drops the final newline and returns what follows the newline before it. The output must not
    // be empty, which holds here because it is called after a wait has seen a line. With a single
    // line rfind gives npos, and npos + 1 is 0, so the whole text is returned.
    auto lastLine = [&] {
      std::string o = out();
      o.pop_back();
      return o.substr(o.rfind('\n') + 1);
    };
    ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, ws.path(), ws / "out.txt", ws / "err.txt"));
    // The first build must be over before dist/ is looked at or a page edited; otherwise an edit
    // could end up in that build and no "Rebuilt" line would follow.
    ASSERT_TRUE(testsupport::WaitFor([&] { return out().find("Built the site in ") != std::string::npos; }, 60s))
        << out() << ReadFile(ws / "err.txt");
    EXPECT_EQ(Exists(ws / "dist/d.html"), drafts);
    if (!drafts) {
      WriteTree(ws.path(), {{"pages/p.html", "[CONTENT]broken\n"}});
      ASSERT_TRUE(rebuilt(1)) << out();
      // regex_match has to cover the whole line, so nothing may stand after "1 error". In the same
      // way the next pattern, which ends at the bracket, proves that a rebuild without errors
      // prints no count.
      EXPECT_TRUE(std::regex_match(lastLine(), std::regex(R"(Rebuilt 1 page in \d+ ms \(pages/p\.html\): 1 error)")))
          << lastLine();
      // As sed -i saves: a scratch file renamed over the page.
      WriteTree(ws.path(), {{"pages/sedLTK2yM", "[CONTENT]p again[/CONTENT]\n"}});
      // The rename gives the watcher two names to see, the scratch file and the page. The line
      // must count one page and name pages/p.html alone.
      ASSERT_EQ(std::rename((ws / "pages/sedLTK2yM").c_str(), (ws / "pages/p.html").c_str()), 0);
      ASSERT_TRUE(rebuilt(2)) << out();
      EXPECT_TRUE(std::regex_match(lastLine(), std::regex(R"(Rebuilt 1 page in \d+ ms \(pages/p\.html\))")))
          << lastLine();
      WriteTree(ws.path(), {{"pages/p.html", "[HEAD draft=\"true\"/]\n[CONTENT]p[/CONTENT]\n"}});
      ASSERT_TRUE(rebuilt(3)) << out();
      // The file was in dist/ from the earlier builds, so its absence shows that the update
      // removed it and did not merely skip the draft.
      EXPECT_FALSE(Exists(ws / "dist/p.html"));
    }
    // The watch process is stopped before the compile, so that two processes do not write to dist/
    // at once.
    watch.Kill();
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // In the round with drafts this file existed a moment ago, which makes the check more than a
    // repeat of the one above.
    EXPECT_FALSE(Exists(ws / "dist/d.html"));
    EXPECT_TRUE(Exists(ws / "dist/index.html"));
  }
}

TEST(StrictBuildSummary, CountsInSingularAndPlural) {
  // The arguments are pages, seconds, errors and warnings. The time is given with two decimals,
  // 0.214 as 0.21, and the singular is used for 1 alone, so zero reads "0 warnings".
  EXPECT_EQ(compiler::Summary(120, 0.214, 2, 1), "Built 120 pages in 0.21 s: 2 errors, 1 warning");
  EXPECT_EQ(compiler::Summary(1, 0, 1, 0), "Built 1 page in 0.00 s: 1 error, 0 warnings");
}

// Targets are paths below the output root without a leading slash, so the root itself is the empty
// string. For "../../../a.html" on blog/x/index.html two steps up reach the root, and the third
// stays there, giving a.html.
TEST(StrictLinks, ResolveAsABrowserDoes) {
  struct Case {
    const char* link;
    const char* page;
    const char* target;  // nullptr: not a local link
  } cases[] = {
      {"post.html", "blog/index.html", "blog/post.html"},
      {"/post.html?x#y", "blog/index.html", "post.html"},
      {"../../../a.html", "blog/x/index.html", "a.html"},
      {"./", "blog/index.html", "blog/"},
      {"..", "blog/x/index.html", "blog/"},
      {"/", "blog/index.html", ""},
      {"my%20page.html", "index.html", "my page.html"},
      {" spaced.html ", "index.html", "spaced.html"},
      {"#top", "index.html", nullptr},
      {"?q=1", "index.html", nullptr},
      {"", "index.html", nullptr},
      {"HTTP://x/", "index.html", nullptr},
      {"tel:123", "index.html", nullptr},
      {"//cdn/x.js", "index.html", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::string target;
    // The return value tells whether the link is local. The target is compared just for local
    // links, so the test says nothing of what it holds for the others.
    bool local = compiler::ResolveLink(c.link, c.page, target);
    EXPECT_EQ(local, c.target != nullptr);
    if (c.target) {
      EXPECT_EQ(target, c.target);
    }
  }
  // Attribute values are read as HTML reads them: entities decoded, script
  // text left alone, each target once.
  EXPECT_EQ(compiler::LocalLinks("<a href='a.html?x=1&amp;y=2'>a</a><A HREF=a.html></A>"
                                 "<script>var s = '<a href=\"no.html\">';</script><img src=b.png>",
                                 "index.html"),
            (std::vector<std::string>{"a.html", "b.png"}));
}

TEST(StrictDiagnostics, CaretFollowsTabsAndWideCharacters) {
  compiler::SourceText src("pages/a.html", "one\n\t\xC3\xA9[X]\n");
  // Offset 7 counts bytes: "one" and its newline take 0 to 3, the tab 4, the accented letter 5 and
  // 6, and the bracket is 7. The second line starts at 4, so the column is 7 - 4 + 1 = 4.
  compiler::Diagnostic d = src.At(7, compiler::Severity::Warning, "here");
  // The line above the caret repeats the tab and has one space for the two-byte letter, so the
  // caret stands under the bracket however wide a tab is shown.
  EXPECT_EQ(d.Text(), "pages/a.html:2:4: warning: here\n\t\xC3\xA9[X]\n\t ^");
  // "site_headr" is one letter short of "site_header". The next line shows the other side: "nav"
  // is close to neither name, and the answer is empty, not the least distant one.
  EXPECT_EQ(compiler::NearName("site_headr", {"base", "site_header", "site_footer"}), "site_header");
  EXPECT_EQ(compiler::NearName("nav", {"base", "site_header"}), "");
}

// Under watch, a page with an error keeps its last good output: a full
// rebuild into a staging folder carries the previous file over, an update in
// place leaves it.
class StrictRebuild : public Workspace {};

TEST_F(StrictRebuild, KeepsTheLastGoodPage) {
  features_.SiteStrict = true;
  WriteTree(dir_.path(), baseSite());
  WriteTree(dir_.path(), {{"pages/p.html", "[CONTENT]good[/CONTENT]\n"}});
  // Stays in place for the whole test, so the lines read at the end come from the first build, the
  // staged one and the update.
  testsupport::LogCapture log(5);
  compiler::SiteGraph graph;
  compiler::BuildOptions first;
  // Hands the graph to the first build, and Update works from it later. The staged build below
  // gets no graph, so this one goes on describing what is in dist/.
  first.deps = &graph;
  first.features = features_;
  // Update is called with the graph and the changed paths alone, so the settings have to be put on
  // the graph as well as on the build options.
  graph.features = features_;
  EXPECT_EQ(compiler::Run(first).errors, 0);
  ASSERT_EQ(Out("p.html"), "<html><body>good</body></html>\n");

  WriteTree(dir_.path(), {{"pages/p.html", "[CONTENT]broken\n"}});
  compiler::BuildOptions staged;
  staged.outDir = "staging/";
  staged.features = features_;
  // Names the folder from which the last good p.html is taken when the new one has an error. Here
  // it is the dist/ of the first build.
  staged.previousOutDir = "dist/";
  staged.flushCaches = true;
  compiler::BuildResult r = compiler::Run(staged);
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(ReadFile(dir_ / "staging/p.html"), "<html><body>good</body></html>\n");
  // The page without an error is built into the same staging folder, so one broken page does not
  // hold back the others.
  EXPECT_EQ(ReadFile(dir_ / "staging/other.html"), "<html><body>other</body></html>\n");

  // Works on dist/ itself, where the good page already is; it returns true although the page has
  // an error.
  ASSERT_TRUE(compiler::Update(graph, {"pages/p.html"}));
  EXPECT_EQ(Out("p.html"), "<html><body>good</body></html>\n");
  std::string lines;
  for (const std::string& l : log.Lines()) lines += l + "\n";
  EXPECT_NE(lines.find("ERROR: pages/p.html:1:1: error: [CONTENT] is opened here and never closed\n"
                       "[CONTENT]broken\n^"),
            std::string::npos)
      << lines;
}

// Under incremental watch, an update checks the links of the pages it redoes
// and again those of the pages linking to a page it removed, from what the
// last check found: a page redone in the same update is read anew. A warning
// names the page's own file, a Markdown one too.
TEST_F(StrictRebuild, RechecksThePagesLinkingToARemovedPage) {
  features_.SiteStrict = true;
  features_.SiteMarkdown = true;
  WriteTree(dir_.path(), baseSite());
  // Sets up three links to b.html written in three ways: relative from a, from the root and with
  // an id from c, and through a parent folder from the Markdown page. All resolve to the same
  // target.
  WriteTree(dir_.path(), {{"pages/a.html", "[CONTENT]<a href=\"b.html\">b</a> <a href=\"c.html\">c</a>[/CONTENT]\n"},
                          {"pages/b.html", "[CONTENT]<p id=\"x\">b</p>[/CONTENT]\n"},
                          {"pages/c.html", "[CONTENT]<a href=\"/b.html#x\">b</a>[/CONTENT]\n"},
                          {"pages/blog/d.md", "See [b](../b.html).\n"}});
  compiler::SiteGraph graph;
  compiler::BuildOptions first;
  first.deps = &graph;
  first.features = features_;
  graph.features = features_;
  {
    testsupport::LogCapture log(5);
    // No warnings means that the links, including the one to the id x in b.html, were good before
    // the removal. The later warnings therefore come from the updates.
    EXPECT_EQ(compiler::Run(first).warnings, 0);
  }
  // Keeps the lines about missing pages and cuts each from "pages/" on, which drops the level in
  // front and leaves text that can be compared exactly.
  auto warnings = [](testsupport::LogCapture& log) {
    std::string lines;
    for (const std::string& l : log.Lines())
      if (l.find("no such page") != std::string::npos) lines += l.substr(l.find("pages/")) + "\n";
    return lines;
  };
  // b goes while c drops its link to it.
  std::filesystem::remove(dir_ / "pages/b.html");
  WriteTree(dir_.path(), {{"pages/c.html", "[CONTENT]<a href=\"a.html\">a</a>[/CONTENT]\n"}});
  {
    testsupport::LogCapture log(5);
    // Neither a.html nor d.md is among the changed paths, yet both must be reported. c.html is
    // changed and must not be: its old link to b is gone from the file, though the earlier check
    // had recorded it.
    ASSERT_TRUE(compiler::Update(graph, {"pages/b.html", "pages/c.html"}));
    EXPECT_EQ(warnings(log),
              "pages/a.html: warning: link to b.html: no such page\n"
              "pages/blog/d.md: warning: link to b.html: no such page\n");
  }
  // The update kept what it found: a later removal finds c's new link, and b
  // is known gone.
  std::filesystem::remove(dir_ / "pages/a.html");
  {
    testsupport::LogCapture log(5);
    // c's link to a.html came in with the previous update, so it is found only if that update
    // stored it. The Markdown page still links to the missing b.html, but this removal does not
    // concern it and its warning is not repeated.
    ASSERT_TRUE(compiler::Update(graph, {"pages/a.html"}));
    EXPECT_EQ(warnings(log), "pages/c.html: warning: link to a.html: no such page\n");
  }
}

}  // namespace
