// What a person at a terminal learns from `tamblo compile` and `tamblo watch`
// with a "site" section: every warning and error on standard error and in the
// counts, alike in both; sources that are never emptied; a watch that keeps
// the site it serves when the pages are gone, and says when folders are over
// the watch limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFile;
namespace fs = std::filesystem;

std::string watchConfig(int port, const std::string& site = "{}", const std::string& more = "") {
  return R"({"parser": {"port_number": ")" + std::to_string(port) + R"("}, "site": )" + site +
         R"(, "watch": {"host": "127.0.0.1", "quiet_ms": 50})" + more + "}";
}

// A watch of the workspace td, its standard output and error in files.
class Watch {
 public:
  explicit Watch(const TempDir& td) : td_(td) {}
  bool Start(std::vector<std::string> argv = {TAMBLO_BINARY, "watch"}) {
    return proc_.Start(argv, td_.path(), td_ / "watch.out", td_ / "watch.err");
  }
  std::string out() const { return ReadFile(td_ / "watch.out"); }
  std::string err() const { return ReadFile(td_ / "watch.err"); }
  bool Built() {
    return WaitFor([&] { return out().find("Built the site in ") != std::string::npos; }, 60s);
  }
  testsupport::Process& proc() { return proc_; }

 private:
  const TempDir& td_;
  testsupport::Process proc_;
};

TEST(TerminalBuild, EveryProblemLoggedIsShownAndCounted) {
  // Problems the build logs only (no diagnostic of a strict check): a page
  // whose template is missing, plain and strict.
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "plain");
    TempDir td;
    testsupport::WriteTree(td.path(), {{"templates/base.tmpl", "<html>[CONTENT]</html>"},
                                       {"pages/index.html", "[CONTENT]home[/CONTENT]"},
                                       {"pages/broken.html", "[CONTENT][WIDGET name=\"gone\"/][/CONTENT]"}});
    WriteFile(td.path(), "config.json", strict ? R"({"site": {"strict": true}})" : R"({"site": {"strict": false}})");
    testsupport::RunResult r = RunTamblo({"compile"}, td.path());
    if (!strict) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("WARN: Unable to locate widget [widget]..."), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("ERROR: Unable to render widget: [WIDGET] pages/broken.html - line 1, char 11"),
                std::string::npos)
          << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(": 1 error, 0 warnings\n"), std::string::npos) << r.err;
    }
  }
}

// What the taxonomies' writing logs only: a strict build shows and counts it,
// and fails on its error.
TEST(TerminalBuild, TaxonomyProblemsAreShownCountedAndFailAStrictBuild) {
  TempDir td;
  testsupport::WriteTree(td.path(),
                         {{"templates/base.tmpl", "<html>[CONTENT]</html>"},
                          {"templates/tag.tmpl", "<ul>[CONTENT]</ul>"},
                          {"pages/a.html", "[HEAD tags=\"go\" labels=\"x\"/][CONTENT]a[/CONTENT]"},
                          {"pages/tags/go.html", "[CONTENT]mine[/CONTENT]"},
                          {"config.json", R"({"site": {"strict": true, "lists": true,
                                             "taxonomies": {"tags": "tag", "my labels": "tag"}}})"}});
  testsupport::RunResult r = RunTamblo({"compile"}, td.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("config.json: error: Unable to write the taxonomy \"my labels\": its name may hold ASCII "
                       "letters, digits, \"-\" and \"_\" only\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("pages/tags/go.html: error: pages/tags/go.html and the term page of \"go\" (taxonomy "
                       "\"tags\", template \"tag\") make the same output file dist/tags/go.html"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(": 2 errors, 0 warnings\n"), std::string::npos) << r.err;
}

// A term template that does not exist is an error at its key in config.json,
// its line quoted, for each page it was to make.
TEST(TerminalBuild, AMissingTermTemplateIsPlacedAtItsKey) {
  TempDir td;
  testsupport::WriteTree(td.path(),
                         {{"templates/base.tmpl", "<html>[CONTENT]</html>"},
                          {"templates/tag.tmpl", "<ul>[TERM_PAGES widget=\"card\"/]</ul>"},
                          {"pages/a.html", "[HEAD tags=\"go\"/][CONTENT]a[/CONTENT]"},
                          {"config.json", "{\"site\": {\"strict\": true, \"lists\": true,\n"
                                          "  \"taxonomies\": {\"tags\": \"tagz\"}}}\n"}});
  testsupport::RunResult r = RunTamblo({"compile"}, td.path());
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string want =
      "config.json:2:18: error: unknown template \"tagz\": looked for templates/tagz.tmpl, the template of the "
      "taxonomy tags in config.json (\"site\": {\"taxonomies\": {\"tags\": ...}}); did you mean \"tag\"? (called "
      "from dist/tags/go.html)\n"
      "  \"taxonomies\": {\"tags\": \"tagz\"}}}\n"
      "                 ^\n";
  EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("dist/tags/go.html:1:1"), std::string::npos) << r.err;
}

// Without a "site" section the console stays as it was: the log has the
// problems, standard error nothing.
TEST(TerminalBuild, WithoutTheSiteSectionTheLogAloneHasThem) {
  TempDir td;
  testsupport::WriteTree(td.path(), {{"templates/base.tmpl", "<html>[CONTENT]</html>"},
                                     {"pages/broken.html", "[CONTENT][WIDGET name=\"gone\"/][/CONTENT]"}});
  testsupport::RunResult r = RunTamblo({"compile"}, td.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(ReadFile(td / "logs/error_logs.log").find("Unable to render widget"), std::string::npos);
  EXPECT_FALSE(Exists(td / ".dist.staging"));
}

// Six thousand problems are counted as six thousand, past the hundred lines
// kept for the browsers.
TEST(TerminalWatch, EveryProblemOfARebuildIsCounted) {
  TempDir td;
  int port = testsupport::FreePort();
  WriteFile(td.path(), "config.json", watchConfig(port, R"({"strict": false})", R"(, "defaults": {"template": "nope"})"));
  WriteFile(td.path(), "templates/base.tmpl", "<html>[CONTENT]</html>");
  const int kPages = 3000;  // two warnings each: the template, and the page
  for (int i = 0; i < kPages; ++i)
    WriteFile(td.path(), "pages/p" + std::to_string(i) + ".html", "[CONTENT]x[/CONTENT]");
  Watch w(td);
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(w.Built()) << w.out() << w.err();
  EXPECT_NE(w.out().find(": 6000 warnings\n"), std::string::npos) << w.out().substr(0, 400);
  std::string err = w.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 6000);
}

// The starter's blog: its own index page is no entry of the feed, and compile
// and watch count the same problems (none).
TEST(TerminalWatch, TheStarterBuildsCleanInCompileAndWatchAlike) {
  TempDir td;
  ASSERT_EQ(RunTamblo({"install"}, td.path()).status, 0);
  int port = testsupport::FreePort();
  std::string cfg = ReadFile(td / "config.json");
  size_t at = cfg.find("\"8080\"");
  ASSERT_NE(at, std::string::npos);
  cfg.replace(at, 6, "\"" + std::to_string(port) + "\"");
  WriteFile(td.path(), "config.json", cfg);
  testsupport::RunResult r = RunTamblo({"compile"}, td.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Left out of the feed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("WARN"), std::string::npos) << r.err;
  Watch w(td);
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(w.Built()) << w.out() << w.err();
  EXPECT_EQ(w.out().find("warning"), std::string::npos) << w.out();
  EXPECT_EQ(w.err(), "");
  WriteFile(td.path(), "pages/blog/first-post.md", ReadFile(td / "pages/blog/first-post.md") + "\nMore.\n");
  ASSERT_TRUE(WaitFor([&] { return w.out().find("Rebuilt ") != std::string::npos; }, 30s)) << w.out();
  EXPECT_EQ(w.out().find("warning"), std::string::npos) << w.out();
  EXPECT_EQ(ReadFile(td / "logs/error_logs.log").find("Left out of the feed"), std::string::npos);
}

// The pages folder gone while watching: an error on standard error, and the
// site served stays whole.
TEST(TerminalWatch, APagesFolderGoneKeepsTheServedSite) {
  for (const char* incremental : {"false", "true"}) {
    SCOPED_TRACE(std::string("incremental ") + incremental);
    TempDir td;
    int port = testsupport::FreePort();
    WriteFile(td.path(), "config.json",
              R"({"parser": {"port_number": ")" + std::to_string(port) +
                  R"("}, "site": {}, "watch": {"host": "127.0.0.1", "quiet_ms": 50, "incremental": )" + incremental +
                  "}}");
    testsupport::WriteTree(td.path(), {{"templates/base.tmpl", "<html>[CONTENT]</html>"},
                                       {"pages/index.html", "[CONTENT]home[/CONTENT]"}});
    Watch w(td);
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(w.Built()) << w.out() << w.err();
    fs::rename(td / "pages", td / "elsewhere");
    WriteFile(td.path(), "templates/base.tmpl", "<html><main>[CONTENT]</main></html>");
    ASSERT_TRUE(
        WaitFor([&] { return w.err().find("Unable to read the pages folder pages/") != std::string::npos; }, 30s))
        << w.out() << w.err();
    EXPECT_NE(w.err().find("the previous site is still served"), std::string::npos) << w.err();
    std::this_thread::sleep_for(300ms);  // a rebuild of the template edit, were one made
    EXPECT_EQ(ReadFile(td / "dist/index.html"), "<html>home</html>");
    EXPECT_TRUE(w.proc().Running());
  }
}

// A staging or old-site folder that is a source folder, or holds one, is
// refused as an overlapping output folder is: nothing is emptied.
TEST(TerminalWatch, AStagingFolderThatHoldsSourcesIsRefused) {
  struct Case {
    const char* key;
    const char* folder;
    const char* what;
  };
  const Case cases[] = {
      {"pages", ".dist.staging/", "pages folder"},
      {"pages", ".dist.staging/inner/", "pages folder"},
      {"templates", ".dist.staging.old.1.2/", "templates folder"},
      {"logs", ".dist.staging/", "log folder"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"watch", "compile"}) {
      SCOPED_TRACE(std::string(command) + " with " + c.key + " " + c.folder);
      TempDir td;
      int port = testsupport::FreePort();
      std::string dirs = std::string(R"(, "directories": {")") + c.key + R"(": ")" + c.folder + R"("})";
      WriteFile(td.path(), "config.json", watchConfig(port, "{}", dirs));
      std::string keep = td / (std::string(c.folder) + "keep.html");
      WriteFile(td.path(), std::string(c.folder) + "keep.html", "[CONTENT]keep[/CONTENT]");
      testsupport::RunResult r;
      if (std::string(command) == "compile") {
        r = RunTamblo({"compile"}, td.path());
      } else {
        Watch w(td);
        ASSERT_TRUE(w.Start());
        ASSERT_TRUE(WaitFor([&] { return !w.proc().Running(); }, 30s)) << w.out() << w.err();
        r.err = w.err();
        r.status = 1;
      }
      EXPECT_EQ(r.status, 1);
      std::string want = std::string("Refusing to build into output folder dist/: its staging folder .dist.staging "
                                     "overlaps the ") +
                         c.what + " " + c.folder;
      EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(keep), "[CONTENT]keep[/CONTENT]");
    }
  }
}

// Over the inotify watch limit: standard error says so, naming the limit.
TEST(TerminalWatch, TheWatchLimitIsToldOnTheTerminal) {
  TempDir td;
  int port = testsupport::FreePort();
  WriteFile(td.path(), "config.json", watchConfig(port));
  testsupport::WriteTree(td.path(), {{"templates/base.tmpl", "<html>[CONTENT]</html>"},
                                     {"pages/index.html", "[CONTENT]home[/CONTENT]"},
                                     {"pages/blog/post.html", "[CONTENT]post[/CONTENT]"},
                                     {"widgets/w.tmpl", "w"}});
  Watch w(td);
  ASSERT_TRUE(w.Start({"sh", "-c",
                       "LD_PRELOAD=" TAMBLO_INOTIFY_LIMIT " TAMBLO_TEST_INOTIFY_WATCHES=2 "
                       "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:verify_asan_link_order=0\" exec \"$0\" watch",
                       TAMBLO_BINARY}));
  ASSERT_TRUE(w.Built()) << w.out() << w.err();
  std::string err = w.err();
  EXPECT_NE(err.find("inotify watch limit reached (fs.inotify.max_user_watches is "), std::string::npos) << err;
  EXPECT_NE(err.find("folders beyond it are not watched"), std::string::npos) << err;
}

}  // namespace
