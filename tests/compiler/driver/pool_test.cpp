// The build's dispatch and its pool of workers: the walk hands out paths in
// batches with the lines it owes the log, workers read their own pages, the
// threads outlive a build, the output folder is a parameter, and placeholder
// look-ups read one snapshot of the environment.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/driver/build.h"
#include "compiler/driver/compiler.h"
#include "compiler/page/environment.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "constants/constants.h"
#include "support/support.h"
#include "support/workspace.h"

extern char** environ;

using testsupport::ChDir;
using testsupport::Exists;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;
using Files = std::map<std::string, std::string>;

namespace {

// The shared build workspace, built with a given number of workers.
class Workspace : public testsupport::Workspace {
 protected:
  // Builds with workers page workers and returns the log lines, the times
  // cut off the "Compiled" lines.
  std::vector<std::string> Build(int workers) {
    constants::NumPageWorkers = workers;
    std::vector<std::string> lines = testsupport::Workspace::Build();
    for (std::string& l : lines)
      if (l.rfind("INFO: Compiled: ", 0) == 0) l.erase(l.rfind(" in "));
    return lines;
  }
};

// A tree whose walk mixes pages with every line the walk logs: folders, an
// empty folder, skipped files before, between and after pages, and a page
// that cannot be read. Holds more pages than the largest batch.
class Dispatch : public Workspace {
 protected:
  static constexpr int kPages = 600;

  Dispatch() {
    Files files = {{"templates/base.tmpl", "<[CONTENT]>"},
                   {"pages/a.html", "[CONTENT]a[/CONTENT]"},
                   {"pages/b.txt", ""},
                   {"pages/c.html", "[CONTENT]c[/CONTENT]"},
                   {"pages/d/e/notes.md", ""},
                   {"pages/d/p300.md", ""},
                   {"pages/z.html", "[CONTENT]z[/CONTENT]"}};
    for (int i = 0; i < kPages; ++i) files["pages/d/" + name(i)] = "[CONTENT]" + std::to_string(i) + "[/CONTENT]";
    testsupport::WriteTree(dir_.path(), files);
    EXPECT_EQ(::symlink("missing", (dir_ / "pages/gone.html").c_str()), 0);
  }

  static std::string name(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "p%03d.html", i);
    return buf;
  }

  // Every line between "Dispatching jobs..." and the closing line of a build
  // that compiles each page as the walk finds it.
  static std::vector<std::string> sequential() {
    std::vector<std::string> want = {"INFO: Scanning Dir: pages/", "INFO: Compiled: pages/a.html",
                                     "WARN: Skipping: pages/b.txt", "INFO: Compiled: pages/c.html",
                                     "INFO: Scanning Dir: pages/d", "INFO: Scanning Dir: pages/d/e",
                                     "WARN: Skipping: pages/d/e/notes.md"};
    for (int i = 0; i < kPages; ++i) {
      want.push_back("INFO: Compiled: pages/d/" + name(i));
      if (i == 300) want.push_back("WARN: Skipping: pages/d/p300.md");
    }
    want.push_back("ERROR: Failed to read: pages/gone.html \xE2\x80\x94 open pages/gone.html: a symbolic link, not followed");
    want.push_back("INFO: Compiled: pages/z.html");
    return want;
  }

  static std::vector<std::string> between(const std::vector<std::string>& lines) {
    auto from = std::find(lines.begin(), lines.end(), "INFO: Dispatching jobs...");
    if (from == lines.end() || lines.back().rfind("INFO: Complete: ", 0) != 0) return {};
    return std::vector<std::string>(from + 1, lines.end() - 1);
  }

  static std::vector<std::string> only(const std::vector<std::string>& lines, const std::string& a,
                                       const std::string& b = "\x01") {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.find(a) != std::string::npos || l.find(b) != std::string::npos) out.push_back(l);
    return out;
  }
};

TEST_F(Dispatch, OneWorkerLogsAsASequentialBuild) {
  EXPECT_EQ(between(Build(1)), sequential());
  EXPECT_EQ(ReadFile(dir_ / "dist/d/p599.html"), "<599>");
}

TEST_F(Dispatch, SeveralWorkersCompileEachPageOnceAndKeepTheWalkLinesInOrder) {
  std::vector<std::string> want = sequential();
  for (int workers : {2, 5}) {
    SCOPED_TRACE(workers);
    std::vector<std::string> got = between(Build(workers));
    // The walk's own lines keep their order; the pages finish in any order.
    EXPECT_EQ(only(got, "Scanning Dir: ", "Skipping: "), only(want, "Scanning Dir: ", "Skipping: "));
    std::vector<std::string> pages = only(got, "Compiled: ", "Failed to read: ");
    std::vector<std::string> wantPages = only(want, "Compiled: ", "Failed to read: ");
    std::sort(pages.begin(), pages.end());
    std::sort(wantPages.begin(), wantPages.end());
    EXPECT_EQ(pages, wantPages);
    for (int i : {0, 299, 599}) EXPECT_EQ(ReadFile(dir_ / ("dist/d/" + name(i))), "<" + std::to_string(i) + ">");
  }
}

TEST(PageQueue, NotesOfLaterBatchesNeverComeFirst) {
  constexpr int kBatches = 400;
  compiler::PageQueue jobs(3);
  LogCapture log(5);
  std::vector<std::thread> takers;
  std::atomic<int> taken{0};
  for (int t = 0; t < 4; ++t)
    takers.emplace_back([&] {
      while (jobs.Take()) ++taken;
    });
  for (int i = 0; i < kBatches; ++i) {
    compiler::Batch b;
    b.notes.push_back({compiler::WalkNote::ScanDir, "d" + std::to_string(i), {}});
    jobs.Push(std::move(b));
  }
  jobs.Close();
  for (std::thread& t : takers) t.join();
  EXPECT_EQ(taken.load(), kBatches);
  std::vector<std::string> want;
  for (int i = 0; i < kBatches; ++i) want.push_back("INFO: Scanning Dir: d" + std::to_string(i));
  EXPECT_EQ(log.Lines(), want);
}

// The thread ids of this process.
std::set<std::string> threads() {
  std::set<std::string> ids;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (struct dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    ::closedir(d);
  }
  return ids;
}

using Pool = Workspace;

TEST_F(Pool, RebuildsStartNoThread) {
  testsupport::WriteTree(dir_.path(), {{"templates/base.tmpl", "[CONTENT]"},
                                       {"pages/a.html", "[CONTENT]a[/CONTENT]"},
                                       {"pages/b/c.html", "[CONTENT]c[/CONTENT]"}});
  // The first build finds no output to clear; the first rebuild clears it on
  // up to a thread per core, so the pool is whole after both.
  Build(3);
  Build(3);
  std::set<std::string> before = threads();
  for (int workers : {3, 1, 2, 3}) {
    SCOPED_TRACE(workers);
    auto lines = Build(workers);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("INFO: Compiled: ", 0) == 0; }), 2);
    std::set<std::string> after = threads();
    EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()))
        << "a build started a thread";
  }
  EXPECT_EQ(ReadFile(dir_ / "dist/b/c.html"), "c");
}

using Options = Workspace;

TEST_F(Options, ChooseTheFolderWrittenAndFlushFirst) {
  testsupport::WriteTree(dir_.path(), {{"pages/a.html", "[CONTENT][W/][/CONTENT]"},
                                       {"templates/base.tmpl", "v1 [CONTENT]"},
                                       {"widgets/w.tmpl", "w1"},
                                       {"includes/i.css", "i"},
                                       {"dist/keep", "k"},
                                       {"stage/stale", "old"}});
  LogCapture log(5);
  compiler::Run(compiler::BuildOptions{"stage/"});
  auto lines = log.Lines();
  EXPECT_EQ(ReadFile(dir_ / "stage/a.html"), "v1 w1");
  EXPECT_EQ(ReadFile(dir_ / "stage/i.css"), "i");
  EXPECT_FALSE(Exists(dir_ / "stage/stale"));
  EXPECT_EQ(ReadFile(dir_ / "dist/keep"), "k");
  EXPECT_FALSE(Exists(dir_ / "dist/a.html"));
  // The log keeps naming the output folder setting.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO: Running Compiler...");
  EXPECT_EQ(lines[1], "INFO: Clearing dist/ folder...");

  testsupport::WriteTree(dir_.path(), {{"templates/base.tmpl", "v2 [CONTENT]"}, {"widgets/w.tmpl", "w2"}});
  log.Clear();
  compiler::Run(compiler::BuildOptions{"stage/", true});
  lines = log.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "INFO: Widget cache flushed");
  EXPECT_EQ(lines[1], "INFO: Template cache flushed");
  EXPECT_EQ(lines[2], "INFO: Running Compiler...");
  EXPECT_EQ(ReadFile(dir_ / "stage/a.html"), "v2 w2");

  // The guard looks at the folder that would be emptied.
  log.Clear();
  compiler::Run(compiler::BuildOptions{"pages/"});
  lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[1], "ERROR: Refusing to build into output folder dist/: it overlaps the pages folder pages/");
  EXPECT_EQ(ReadFile(dir_ / "pages/a.html"), "[CONTENT][W/][/CONTENT]");
}

// An environment of the test's own making in place of the process's while
// the object lives.
class FakeEnviron {
 public:
  explicit FakeEnviron(std::vector<std::string> entries) : entries_(std::move(entries)), saved_(environ) {
    for (std::string& e : entries_) ptrs_.push_back(e.data());
    ptrs_.push_back(nullptr);
    environ = ptrs_.data();
  }
  ~FakeEnviron() { environ = saved_; }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> ptrs_;
  char** saved_;
};

TEST(EnvironmentSnapshot, FindsWhatGetenvFinds) {
  struct Case {
    std::string name;
    const char* want;  // nullptr: absent
  } const cases[] = {
      {"A", "1"},        {"EMPTY", ""},         {"DUP", "first"}, {"NOEQ", nullptr},
      {"", nullptr},     {"nameless", nullptr}, {"K", "V=W"},     {"K=V", "W"},
      {"K=V=", nullptr}, {"a", nullptr},        {"MISSING", nullptr},
  };
  FakeEnviron fake({"A=1", "EMPTY=", "DUP=first", "DUP=second", "NOEQ", "=nameless", "K=V=W"});
  compiler::Environment env = compiler::Environment::Capture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view got;
    bool found = env.Lookup(c.name, got);
    ASSERT_EQ(found, c.want != nullptr);
    if (found) {
      EXPECT_EQ(got, c.want);
    }
    const char* live = std::getenv(c.name.c_str());
    EXPECT_EQ(live != nullptr, found);
    if (live && found) {
      EXPECT_EQ(got, live);
    }
  }
  // getenv would see only the "A" before the NUL byte: no variable has this name.
  std::string_view got;
  EXPECT_FALSE(env.Lookup(std::string("A\0B", 3), got));
}

TEST_F(Options, PagesRenderWithTheEnvironmentOfTheBuild) {
  testsupport::WriteTree(dir_.path(), {{"templates/base.tmpl", "[TAMBLO_POOL_TEST]|[CONTENT]"},
                                       {"widgets/w.tmpl", "([TAMBLO_POOL_TEST])"},
                                       {"pages/a.html", "[CONTENT][W/][/CONTENT]"}});
  ::setenv("TAMBLO_POOL_TEST", "one", 1);
  Build(1);
  EXPECT_EQ(ReadFile(dir_ / "dist/a.html"), "one|(one)");
  ::setenv("TAMBLO_POOL_TEST", "two", 1);
  compiler::Run(compiler::BuildOptions{"", true});
  ::unsetenv("TAMBLO_POOL_TEST");
  EXPECT_EQ(ReadFile(dir_ / "dist/a.html"), "two|(two)");
}

}  // namespace
