// The real binary reading sources that are not what they seem: named pipes
// among pages, includes and bundle files; bundle files and includes swapped
// with links to a file outside the site while builds run; a sparse bundle
// file of a gigabyte.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/support.h"
#include "util/fd.h"

using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WaitFor;
using namespace std::chrono_literals;

namespace {

testsupport::RunResult compile(const std::string& ws) {
  testsupport::RunOptions o;
  o.launcher = "timeout 20";  // a build waiting on a pipe ends as 124
  return RunTamblo({"compile"}, ws, o);
}

// A pipe is skipped with a warning on standard error, never opened to wait
// for a writer: the build ends and publishes the rest.
TEST(SourceReads, PipesAmongSourcesAreSkippedWithAWarning) {
  TempDir t;
  ASSERT_EQ(RunTamblo({"install"}, t.path()).status, 0);
  for (const char* pipe : {"pages/pipe.html", "includes/pipe.css", "pages/blog/pipe.txt"})
    ASSERT_EQ(::mkfifo((t / pipe).c_str(), 0644), 0) << pipe;
  auto r = compile(t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* pipe : {"pages/pipe.html", "includes/pipe.css", "pages/blog/pipe.txt"})
    EXPECT_NE(r.err.find(std::string(pipe) + ": warning: not a regular file, skipped\n"), std::string::npos)
        << pipe << "\n" << r.err;
  EXPECT_TRUE(testsupport::Exists(t / "dist/index.html"));
  EXPECT_FALSE(testsupport::Exists(t / "dist/pipe.html"));
}

// Under watch, a pipe made among the pages and bundle files is skipped in
// the rebuild, and the saves after it still reach the output.
TEST(SourceReads, WatchRebuildsPastAPipe) {
  TempDir t;
  ASSERT_EQ(RunTamblo({"install"}, t.path()).status, 0);
  std::string config = testsupport::ReadFile(t / "config.json");
  size_t at = config.find("\"8080\"");
  ASSERT_NE(at, std::string::npos);
  config.replace(at, 6, "\"" + std::to_string(testsupport::FreePort()) + "\"");
  testsupport::WriteFile(t.path(), "config.json", config);
  testsupport::Process watch;
  ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, t.path(), t / "out.txt", t / "err.txt"));
  auto err = [&] { return testsupport::ReadFile(t / "err.txt"); };
  ASSERT_TRUE(WaitFor([&] { return testsupport::Exists(t / "dist/index.html"); }, 15s)) << err();
  ASSERT_EQ(::mkfifo((t / "pages/pipe.html").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((t / "pages/blog/pipe.txt").c_str(), 0644), 0);
  auto has = [](const std::string& text, const char* what) { return text.find(what) != std::string::npos; };
  ASSERT_TRUE(WaitFor([&] { return has(err(), "pipe.html: warning: not a regular file, skipped"); }, 15s)) << err();
  testsupport::WriteFile(t.path(), "pages/later.html", "[CONTENT]saved after the pipe[/CONTENT]");
  EXPECT_TRUE(WaitFor([&] { return has(testsupport::ReadFile(t / "dist/later.html"), "saved after the pipe"); }, 15s))
      << err();
  auto r = compile(t.path());  // a compile beside it ends too
  EXPECT_NE(r.status, 124);
  EXPECT_TRUE(watch.Running());
}

// While a thread keeps exchanging a bundle file and an include with links to
// a file outside the site, no build ever publishes that file's bytes.
TEST(SourceReads, ALinkSwappedInDuringBuildsIsNeverFollowed) {
  TempDir t;
  const std::string ws = t / "site";
  ASSERT_EQ(::mkdir(ws.c_str(), 0755), 0);
  ASSERT_EQ(RunTamblo({"install"}, ws).status, 0);
  testsupport::WriteTree(t.path(), {{"passwd", "root:x:0:0:SECRET"},
                                    {"site/pages/blog/data.txt", "bundle"},
                                    {"site/includes/data.txt", "include"}});
  const std::string pairs[][2] = {{ws + "/pages/blog/data.txt", ws + "/pages/blog/data.lnk"},
                                  {ws + "/includes/data.txt", ws + "/includes/data.lnk"}};
  for (const auto& p : pairs) ASSERT_EQ(::symlink((t / "passwd").c_str(), p[1].c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (unsigned i = 0; !stop.load(); ++i)
      ::renameat2(AT_FDCWD, pairs[i % 2][0].c_str(), AT_FDCWD, pairs[i % 2][1].c_str(), RENAME_EXCHANGE);
  });
  std::string leaked;
  int copied = 0;
  // Bounded in time as well, for slow (sanitizer) builds of the binary.
  const auto deadline = std::chrono::steady_clock::now() + 8s;
  for (int build = 0; build < 40 && leaked.empty() && std::chrono::steady_clock::now() < deadline; ++build) {
    auto r = compile(ws);
    if (r.status == 124) leaked = "a build hung";
    for (const auto& [path, text] : testsupport::Snapshot(ws + "/dist")) {
      if (text.find("SECRET") != std::string::npos) leaked = path;
      if (path.ends_with("data.txt")) ++copied;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, "");
  EXPECT_GT(copied, 0);  // the sources were read between the swaps
}

// A sparse bundle file and include are copied as sparse files: a gigabyte
// of holes takes a few blocks, in the copy as in the source.
TEST(SourceReads, SparseFilesAreCopiedWithTheirHoles) {
  TempDir t;
  ASSERT_EQ(RunTamblo({"install"}, t.path()).status, 0);
  constexpr off_t kSize = off_t{1} << 30;
  for (const char* rel : {"pages/blog/disk.img", "includes/disk.img"}) {
    util::Fd f(::open((t / rel).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    ASSERT_TRUE(f.Valid());
    ASSERT_EQ(::pwrite(f.Get(), "data", 4, kSize - 4), 4);
  }
  struct stat src;
  ASSERT_EQ(::stat((t / "includes/disk.img").c_str(), &src), 0);
  if (src.st_blocks * 512 >= kSize / 2) GTEST_SKIP() << "this file system keeps no holes";
  auto r = compile(t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* rel : {"dist/blog/disk.img", "dist/disk.img"}) {
    struct stat st;
    ASSERT_EQ(::stat((t / rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_size, kSize) << rel;
    EXPECT_LE(st.st_blocks, src.st_blocks + 64) << rel;
  }
}

}  // namespace
