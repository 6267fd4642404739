// What a build tells on standard error: its summary line with strict or
// without, one ": " before an error's text, and names from config.json or
// the command line that can never break a line.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteTree;

// A small site: two good pages and one that calls a widget that is not there.
void writeSite(const TempDir& t, const std::string& config) {
  WriteTree(t.path(), {{"config.json", config},
                       {"templates/base.tmpl", "<html>[CONTENT]</html>"},
                       {"widgets/w.tmpl", "w"},
                       {"pages/a.html", "[CONTENT][w/][/CONTENT]"},
                       {"pages/b.html", "[CONTENT]b[/CONTENT]"},
                       {"pages/c.html", "[CONTENT][nosuchwidget/][/CONTENT]"}});
}

size_t countOf(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

// Every build with a "site" section ends with one summary line that counts
// its pages and problems; a build without one prints none. Only strict makes
// an error fail the build: without it the rest of the site is written.
TEST(EveryBuildTold, SummaryLineWithStrictOrWithout) {
  struct Case {
    const char* name;
    const char* config;
    bool line;
    int status;
  } cases[] = {
      {"no site section", "{}", false, 0},
      {"site section", R"({"site": {"strict": false}})", true, 0},
      {"strict", R"({"site": {"strict": true}})", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    writeSite(t, c.config);
    RunResult r = testsupport::RunTamblo({"compile"}, t.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(ReadFile(t / "dist/b.html"), "<html>b</html>");
    std::smatch m;
    bool found = std::regex_search(r.err, m, std::regex("Built (\\d+) pages in [0-9.]+ s: (\\d+) errors?, (\\d+) warnings?\n"));
    EXPECT_EQ(found, c.line) << r.err;
    EXPECT_EQ(countOf(r.err, "Built "), c.line ? 1u : 0u) << r.err;
    if (found) {
      EXPECT_EQ(m[1], "3") << r.err;
      EXPECT_NE(m[2], "0") << "the missing widget is not counted: " << r.err;
    }
  }
}

// An error's text follows its message after one ": ", on standard error and
// in the log alike.
TEST(EveryBuildTold, OneColonBeforeTheError) {
  TempDir t;
  writeSite(t, R"({"site": {}})");
  ASSERT_EQ(::unlink((t / "widgets/w.tmpl").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/hostname", (t / "widgets/w.tmpl").c_str()), 0);
  RunResult r = testsupport::RunTamblo({"compile"}, t.path());
  std::string log = ReadFile(t / "logs/error_logs.log");
  const std::string want = "Unable to Load Widget: open widgets/w.tmpl: a symbolic link, not followed";
  EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
  EXPECT_NE(log.find(want), std::string::npos) << log;
  EXPECT_EQ(r.err.find(": : "), std::string::npos) << r.err;
  EXPECT_EQ(log.find(": : "), std::string::npos) << log;

  TempDir bare;  // no config.json at all: the log says so once
  WriteTree(bare.path(), {{"templates/base.tmpl", "[CONTENT]"}, {"pages/a.html", "[CONTENT]a[/CONTENT]"}});
  testsupport::RunTamblo({"compile"}, bare.path());
  log = ReadFile(bare / "logs/error_logs.log");
  EXPECT_NE(log.find("Unable to load config.json: open config.json: No such file or directory"), std::string::npos)
      << log;
}

// A name with a line feed, from config.json or the command line, is shown
// quoted on one line: it cannot end the message or forge another.
TEST(EveryBuildTold, NamesStayOnTheirLine) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"refused output folder, compile", R"({"site": {}, "directories": {"dist": "pages/a\nINFO: b/"}})",
       {"compile"}, "Refusing to build into output folder \"pages/a\\nINFO: b/\": it overlaps the pages folder pages/\n"},
      {"refused output folder, watch", R"({"directories": {"dist": "pages/a\nINFO: b/"}})", {"watch"},
       "Refusing to build into output folder \"pages/a\\nINFO: b/\": it overlaps the pages folder pages/\n"},
      {"port", R"({"watch": {}, "parser": {"port_number": "80\nINFO: 80"}})", {"watch"},
       "Unable to start web server: port_number \"80\\nINFO: 80\" is not a number from 1 to 65535\n"},
      {"switch after the command word", "{}", {"compile", "-x\nINFO: y"},
       "\"-x\\nINFO: y\" after the command word is ignored: write tamblo \"-x\\nINFO: y\" compile\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    writeSite(t, c.config);
    RunResult r = testsupport::RunTamblo(c.args, t.path());
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\nINFO: "), std::string::npos) << r.err;
  }
}

// new prints the page it wrote on one line, whatever its name holds.
TEST(EveryBuildTold, NewPageNameOnItsLine) {
  TempDir t;
  writeSite(t, "{}");
  RunResult r = testsupport::RunTamblo({"new", "blog/a\nINFO: b.md"}, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote \"pages/blog/a\\nINFO: b.md\"\n");
  RunResult again = testsupport::RunTamblo({"new", "blog/a\nINFO: b.md"}, t.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err.find("\nINFO: "), std::string::npos) << again.err;
}

}  // namespace

namespace {

// A page with an error is told once: the pages that link to it get no
// warning that it does not exist, in compile as in watch.
TEST(EveryBuildTold, APageWithAnErrorIsToldOnce) {
  TempDir t;
  WriteTree(t.path(), {{"config.json", R"({"site": {"strict": true}})"},
                       {"templates/base.tmpl", "<html><a href=\"index.html\">home</a>[CONTENT]</html>"},
                       {"pages/index.html", "[CONTENT][nosuchwidget/][/CONTENT]"},
                       {"pages/a.html", "[CONTENT]<a href=\"index.html\">i</a>[/CONTENT]"},
                       {"pages/b.html", "[CONTENT]<a href=\"c.html\">c</a>[/CONTENT]"}});
  RunResult r = testsupport::RunTamblo({"compile"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("pages/index.html:1:10: error: unknown widget [nosuchwidget]"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("link to index.html"), std::string::npos) << r.err;
  // A link to a page that is not there at all is still told.
  EXPECT_NE(r.err.find("pages/b.html: warning: link to c.html: no such page"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": 1 error, 1 warning\n"), std::string::npos) << r.err;
}

}  // namespace
