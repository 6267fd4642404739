// What a build publishes, and whether it says so truly, through the real
// binary: an output folder that would hold the workspace, its sources or the
// whole disk is refused by compile and watch alike, with status 1 and nothing
// served or removed; links and names in the sources never bring in a file
// from outside their folder; an output file that cannot be written fails the
// build (full disk, file size limit, under watch too); and two builds of one
// workspace take turns.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/client.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WaitFor;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Runs tamblo in cwd with its standard output and error kept outside it; a
// command that does not end in time is stopped (status 124).
RunResult RunIn(const std::vector<std::string>& args, const std::string& cwd, const std::string& prelude = {}) {
  TempDir io;
  testsupport::RunOptions o;
  o.io = io.path();
  o.prelude = prelude;
  o.launcher = "timeout 60";
  return testsupport::RunTamblo(args, cwd, o);
}

// The snapshot of root without the log folder of the workspace ws below it.
std::map<std::string, std::string> SourcesOf(const std::string& root, const std::string& ws) {
  auto snap = testsupport::Snapshot(root);
  std::erase_if(snap, [&](const auto& kv) {
    return kv.first == ws + "/logs" || kv.first.starts_with(ws + "/logs/");
  });
  return snap;
}

// ---------------------------------------------------------------------------
// Refused output folders.

struct RefusedCase {
  const char* name;
  const char* dist;   // the "dist" setting, relative to the workspace
  const char* label;  // the folder as the message names it
  const char* why;
};

class RefusedOutput : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOutput, CompileAndWatchFailAndTouchNothing) {
  const RefusedCase& c = GetParam();
  TempDir root;
  const std::string ws = "work";
  std::string wsPath = root / ws;
  int port = testsupport::FreePort();
  testsupport::WriteTree(wsPath, {{"pages/index.html", "[CONTENT]home[/CONTENT]"},
                                  {"pages/sub/a.html", "[CONTENT]a[/CONTENT]"},
                                  {"templates/base.tmpl", "<[CONTENT]>"},
                                  {"widgets/w.tmpl", "w"},
                                  {"includes/site.css", "css"},
                                  {"logs/keep", ""}});
  testsupport::WriteFile(root.path(), "beside.txt", "next to the workspace");
  ASSERT_EQ(::symlink(".", (wsPath + "/self").c_str()), 0);
  std::string dist = std::string(c.dist) == "<parent>" ? root.path() : c.dist;
  std::string want = std::string("Refusing to build into output folder ") +
                     (std::string(c.label) == "<parent>" ? root.path() + "/" : c.label) + ": " + c.why + "\n";
  std::string parser = R"("parser": {"port_number": ")" + std::to_string(port) + R"("})";
  std::string folders = R"("directories": {"dist": ")" + dist + R"("})";
  // compile; watch without the "watch" section and with it (which builds at
  // start).
  const std::pair<const char*, std::string> runs[] = {
      {"compile", "{" + folders + "}"},
      {"watch", "{" + folders + ", " + parser + "}"},
      {"watch", "{" + folders + ", " + parser + R"(, "watch": {"host": "127.0.0.1"}})"},
  };
  for (const auto& [command, config] : runs) {
    SCOPED_TRACE(std::string(command) + " " + config);
    testsupport::WriteFile(wsPath, "config.json", config);
    auto before = SourcesOf(root.path(), ws);
    RunResult r = RunIn({command}, wsPath);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out.find("Serving"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Built"), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::SnapshotDiff(SourcesOf(root.path(), ws), before), "");
    EXPECT_NE(ReadFile(wsPath + "/logs/error_logs.log").find("ERROR: "), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RefusedOutput,
    ::testing::Values(RefusedCase{"Root", "/", "/", "it is the filesystem root"},
                      RefusedCase{"Workspace", ".", "./", "it is the workspace"},
                      RefusedCase{"WorkspaceSpelledOtherwise", "pages/..", "pages/../", "it is the workspace"},
                      RefusedCase{"LinkToTheWorkspace", "self", "self/", "it is the workspace"},
                      RefusedCase{"Parent", "..", "../", "it contains the workspace"},
                      RefusedCase{"ParentByItsPath", "<parent>", "<parent>", "it contains the workspace"},
                      RefusedCase{"Grandparent", "../..", "../../", "it contains the workspace"},
                      RefusedCase{"Pages", "pages", "pages/", "it overlaps the pages folder pages/"},
                      RefusedCase{"BelowPages", "pages/sub", "pages/sub/", "it overlaps the pages folder pages/"},
                      RefusedCase{"Templates", "templates", "templates/",
                                  "it overlaps the templates folder templates/"},
                      RefusedCase{"Widgets", "widgets/", "widgets/", "it overlaps the widgets folder widgets/"},
                      RefusedCase{"Includes", "includes", "includes/", "it overlaps the include folder includes/"},
                      RefusedCase{"Logs", "logs", "logs/", "it overlaps the log folder logs/"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Links and names that lead out of their folder.

TEST(SourcesOutsideTheirFolder, AreRefusedAndReportedAndTheRestIsBuilt) {
  TempDir root;
  std::string ws = root / "work";
  testsupport::WriteTree(root.path(), {{"secret.txt", "[CONTENT]SECRET page[/CONTENT]"},
                                       {"outside.tmpl", "SECRET template [CONTENT]"},
                                       {"outdir/x.tmpl", "SECRET folder widget"}});
  testsupport::WriteTree(ws, {
      {"config.json", R"({"site": {"markdown": true, "lists": true, "strict": false}})"},
      {"templates/base.tmpl", "<[CONTENT]>"},
      {"pages/ok.html", "[CONTENT]ok[/CONTENT]"},
      {"pages/blog/post.html", "[HEAD title=\"Post\"/][CONTENT]post[/CONTENT]"},
      {"pages/widget.html", "[CONTENT][W/][/CONTENT]"},
      {"pages/folderwidget.html", "[CONTENT][NAV_X/][/CONTENT]"},
      {"pages/linkedtemplate.html", "[HEAD template=\"linked\"/][CONTENT]t[/CONTENT]"},
      {"pages/climb.html", "[HEAD template=\"../../outside\"/][CONTENT]c[/CONTENT]"},
      {"pages/absolute.html", "[HEAD template=\"" + root.path() + "/outside\"/][CONTENT]c[/CONTENT]"},
      {"pages/list.html", "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"../../outside\"/][/CONTENT]"},
      {"widgets/keep", ""},
      {"includes/keep", ""},
  });
  auto link = [&](const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), (ws + "/" + at).c_str()), 0) << at;
  };
  link(root / "secret.txt", "pages/leak.md");
  link(root / "secret.txt", "pages/other.html");
  link("ok.html", "pages/alias.html");  // stays inside, refused all the same
  link(root / "outside.tmpl", "widgets/w.tmpl");
  link(root / "outdir", "widgets/nav");
  link(root / "outside.tmpl", "templates/linked.tmpl");

  RunResult r = RunIn({"compile"}, ws);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& [rel, content] : testsupport::Snapshot(ws + "/dist"))
    EXPECT_EQ(content.find("SECRET"), std::string::npos) << rel << ": " << content;
  EXPECT_EQ(ReadFile(ws + "/dist/ok.html"), "<ok>");
  EXPECT_EQ(ReadFile(ws + "/dist/blog/post.html"), "<post>");
  for (const char* gone : {"leak.html", "other.html", "alias.html"}) EXPECT_FALSE(testsupport::Exists(ws + "/dist/" + gone)) << gone;

  std::string log = ReadFile(ws + "/logs/error_logs.log");
  auto has = [&](const std::string& line) { EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log; };
  const std::string dash = " \xE2\x80\x94 ";
  for (const char* page : {"leak.md", "other.html", "alias.html"})
    has(std::string("Failed to read: pages/") + page + dash + "open pages/" + page + ": a symbolic link, not followed");
  has("Unable to Load Widget: open widgets/w.tmpl: a symbolic link, not followed");
  has("Unable to Load Widget: open widgets/nav/x.tmpl: a symbolic link, not followed");
  has("Unable to Load Template: open templates/linked.tmpl: a symbolic link, not followed");
  has("Unable to render page: pages/climb.html: the template name \"../../outside\" leaves the templates folder "
      "templates/");
  has("Unable to render page: pages/absolute.html: the template name \"" + root.path() +
      "/outside\" leaves the templates folder templates/");
  has("Unable to list pages: pages/list.html - line 1, char 11: the widget name \"../../outside\" leaves the widgets "
      "folder widgets/");
}

// ---------------------------------------------------------------------------
// Output that cannot be written.

Files BigAndSmall() {
  return {{"pages/big.html", "[CONTENT]" + std::string(100000, 'x') + "[/CONTENT]"},
          {"pages/a.html", "[CONTENT]a[/CONTENT]"},
          {"pages/b.html", "[CONTENT]b[/CONTENT]"},
          {"pages/c.html", "[CONTENT]c[/CONTENT]"},
          {"templates/base.tmpl", "<[CONTENT]>"}};
}

// A build that could not write a page: status 1, the count on standard error
// (in a strict build's summary too), the page missing and the rest written.
void ExpectOneFailedPage(const RunResult& r, const std::string& dist, bool strict) {
  EXPECT_EQ(r.status, 1) << r.err;
  std::string want = "Unable to write the site: 1 output file or folder could not be written (see "
                     "logs/error_logs.log)\n";
  if (strict) want += "Built 4 pages in ";
  // A strict build shows the error itself first.
  size_t at = strict ? r.err.find(want) : 0;
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at, want.size()), want) << r.err;
  if (strict) {
    EXPECT_NE(r.err.find(": 1 error, 0 warnings\n"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(testsupport::Exists(dist + "/big.html"));
  EXPECT_EQ(ReadFile(dist + "/a.html"), "<a>");
  EXPECT_EQ(ReadFile(dist + "/c.html"), "<c>");
}

TEST(OutputFault, FileSizeLimitFailsTheBuild) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "plain");
    TempDir t;
    Files files = BigAndSmall();
    if (strict) files["config.json"] = R"({"site": {"strict": true, "search": false}})";
    testsupport::WriteTree(t.path(), files);
    RunResult r = RunIn({"compile"}, t.path(), "trap '' XFSZ; ulimit -f 64;");  // 32 KiB
    ExpectOneFailedPage(r, t / "dist", strict);
    // A build with a "site" section writes into the staging folder beside dist/.
    std::string written = strict ? ".dist.staging/big.html" : "dist/big.html";
    EXPECT_NE(ReadFile(t / "logs/error_logs.log").find("Unable to render page: write " + written + ": File too large"),
              std::string::npos);
  }
}

// A small file system of its own, unmounted at the end.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& dir) : dir_(dir) {
    fs::create_directories(dir);
    if (::mount("tamblo-test", dir.c_str(), "tmpfs", 0, "size=64k") == 0) mounted_ = true;
    else why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_, why_;
  bool mounted_ = false;
};

TEST(OutputFault, FullDiskFailsTheBuild) {
  TempDir t;
  SmallDisk disk(t / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.why() << ")";
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "plain");
    Files files = BigAndSmall();
    std::string site = strict ? R"(, "site": {"strict": true, "search": false})" : "";
    files["config.json"] = R"({"directories": {"dist": ")" + t / "disk/dist" + R"("})" + site + "}";
    testsupport::WriteTree(t.path(), files);
    RunResult r = RunIn({"compile"}, t.path());
    ExpectOneFailedPage(r, t / "disk/dist", strict);
    EXPECT_NE(ReadFile(t / "logs/error_logs.log").find("big.html: No space left on device"), std::string::npos);
  }
}

// Two compile runs of one workspace at once take turns: each empties and
// fills the output folder whole, and neither meets the other's half-built
// folder.
TEST(OutputFault, ConcurrentCompilesTakeTurns) {
  TempDir t;
  Files files = {{"config.json", "{}"},
                 {"templates/base.tmpl", "<[CONTENT]>"},
                 {"includes/big.bin", std::string(4 << 20, 'b')}};
  for (int i = 0; i < 300; ++i)
    files["pages/d" + std::to_string(i % 10) + "/p" + std::to_string(i) + ".html"] =
        "[CONTENT]" + std::to_string(i) + "[/CONTENT]";
  testsupport::WriteTree(t.path(), files);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RunResult a, b;
    std::thread other([&] { b = RunIn({"-v", "compile"}, t.path()); });
    a = RunIn({"-v", "compile"}, t.path());
    other.join();
    for (const RunResult* r : {&a, &b}) {
      EXPECT_EQ(r->status, 0) << r->err;
      EXPECT_EQ(r->out.find("ERROR"), std::string::npos) << r->out;
    }
    for (int i = 0; i < 300; ++i) {
      std::string rel = "dist/d" + std::to_string(i % 10) + "/p" + std::to_string(i) + ".html";
      ASSERT_EQ(ReadFile(t / rel), "<" + std::to_string(i) + ">") << rel;
    }
    EXPECT_EQ(fs::file_size(t / "dist/big.bin"), 4u << 20);
  }
}

// Under watch, an update that cannot write its page says so and the page
// keeps its last version; a full rebuild keeps the previous site (the staging
// swap). Both go on serving and take the next good change.
TEST(OutputFault, WatchReportsAFailedWrite) {
  for (bool incremental : {true, false}) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    TempDir t;
    int port = testsupport::FreePort();
    testsupport::WriteTree(
        t.path(), {{"config.json", R"({"parser": {"port_number": ")" + std::to_string(port) +
                                       R"("}, "watch": {"host": "127.0.0.1", "quiet_ms": 100, "incremental": )" +
                                       (incremental ? "true" : "false") + "}}"},
                   {"templates/base.tmpl", "<[CONTENT]>"},
                   {"pages/index.html", "[CONTENT]version one[/CONTENT]"},
                   {"pages/about.html", "[CONTENT]about[/CONTENT]"}});
    TempDir io;
    std::string outFile = io / "out.txt", errFile = io / "err.txt";
    testsupport::Process watch;
    ASSERT_TRUE(watch.Start({"sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" watch", TAMBLO_BINARY}, t.path(),
                            outFile, errFile));
    auto page = [&](const std::string& path) {
      testhttp::Response r = testhttp::Get(port, path);
      return r.status == 200 ? r.body : "status " + std::to_string(r.status);
    };
    ASSERT_TRUE(WaitFor([&] { return page("/about.html") == "<about>"; }, 60s)) << ReadFile(outFile);
    testsupport::WriteFile(t.path(), "pages/index.html", "[CONTENT]" + std::string(100000, 'x') + "[/CONTENT]");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(errFile).find("Rebuild failed") != std::string::npos; }, 30s))
        << ReadFile(outFile) << ReadFile(errFile);
    EXPECT_EQ(page("/"), "<version one>");
    EXPECT_EQ(page("/about.html"), "<about>");
    std::string log = ReadFile(t / "logs/error_logs.log");
    EXPECT_NE(log.find("write "), std::string::npos) << log;
    EXPECT_NE(log.find(incremental ? "keeps the previous version" : "keeps the previous site"), std::string::npos)
        << log;
    testsupport::WriteFile(t.path(), "pages/index.html", "[CONTENT]version two[/CONTENT]");
    EXPECT_TRUE(WaitFor([&] { return page("/") == "<version two>"; }, 30s)) << ReadFile(errFile);
  }
}

}  // namespace
