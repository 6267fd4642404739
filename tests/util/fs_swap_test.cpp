// The source reader under attack: while another thread swaps files with
// links to outside files and folders, and with a named pipe, every read and
// copy gives a source's own bytes or a refusal, never an outside file's, and
// never waits.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/support.h"
#include "util/fs.h"

using testsupport::TempDir;

namespace {

TEST(ReadBelowUnderSwaps, NothingOutsideTheSourcesIsEverRead) {
  TempDir t;
  testsupport::WriteTree(t.path(), {{"src/a.txt", "inside a"},
                                    {"src/dir/b.txt", "inside b"},
                                    {"src/c.txt", "inside c"},
                                    {"secret.txt", "SECRET"},
                                    {"outdir/b.txt", "SECRET"}});
  ASSERT_EQ(::symlink((t / "secret.txt").c_str(), (t / "src/a.lnk").c_str()), 0);
  ASSERT_EQ(::symlink((t / "outdir").c_str(), (t / "src/dir.lnk").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "src/c.fifo").c_str(), 0644), 0);
  const std::string root = t / "src/";
  struct Pair {
    const char* name;
    const char* other;
  };
  const Pair pairs[] = {{"a.txt", "a.lnk"}, {"dir", "dir.lnk"}, {"c.txt", "c.fifo"}};

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::mt19937 rng(35);
    while (!stop.load()) {
      const Pair& p = pairs[rng() % 3];
      ::renameat2(AT_FDCWD, (root + p.name).c_str(), AT_FDCWD, (root + p.other).c_str(), RENAME_EXCHANGE);
    }
  });

  int read = 0, refused = 0;
  std::string bad;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int i = 0; i < 200000 && std::chrono::steady_clock::now() < deadline && bad.empty(); ++i) {
    util::UseOpenat2ForTest(i % 2 == 0);
    static const char* const kRels[] = {"a.txt", "dir/b.txt", "c.txt"};
    const std::string rel = kRels[i % 3];
    const std::string want = "inside " + std::string(1, rel[rel.size() - 5]);
    std::string got;
    util::Status e;
    if (i % 6 < 3) {
      e = util::ReadFileBelow(root, rel, got);
    } else {
      std::string target = t / "copy";
      e = util::CopyFileBelow(root, rel, target);
      if (e.ok()) got = testsupport::ReadFile(target);
      ::unlink(target.c_str());
    }
    if (e.ok()) {
      ++read;
      if (got != want) bad = rel + " gave \"" + got + "\"";
    } else if (util::IsLinkRefused(e) || util::IsNotRegular(e)) {
      ++refused;
    } else {
      bad = rel + ": " + e.Text();
    }
  }
  stop = true;
  swapper.join();
  util::UseOpenat2ForTest(true);
  EXPECT_EQ(bad, "");
  // Both outcomes were met, so the swaps did land between the reads.
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
