// The source reader: one open below the folder, no link followed, the kind
// decided on the open file, both with openat2 and with the walk a part at a
// time that kernels without it get; and the copy that keeps holes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/support.h"
#include "util/fs.h"

using testsupport::TempDir;

namespace {

// Runs each test with openat2 and with the walk a part at a time.
class ReadBelow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { util::UseOpenat2ForTest(GetParam()); }
  void TearDown() override { util::UseOpenat2ForTest(true); }
};

INSTANTIATE_TEST_SUITE_P(Openers, ReadBelow, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Openat2" : "PartAtATime"; });

// The root as the build names it (relative, as "pages/") and written other
// ways (absolute, through a link, with ".."): the same answers for each.
TEST_P(ReadBelow, EveryRootSpellingRefusesLinksAndOtherKinds) {
  TempDir t;
  testsupport::WriteTree(t.path(), {{"site/pages/blog/a.html", "inside"}, {"secret", "outside"}});
  ASSERT_EQ(::symlink((t / "secret").c_str(), (t / "site/pages/file.html").c_str()), 0);
  ASSERT_EQ(::symlink(t.path().c_str(), (t / "site/pages/up").c_str()), 0);
  ASSERT_EQ(::symlink("blog/a.html", (t / "site/pages/near.html").c_str()), 0);
  ASSERT_EQ(::symlink("pages", (t / "site/alias").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "site/pages/pipe.html").c_str(), 0644), 0);
  testsupport::ChDir in(t / "site");
  for (const std::string& root : {std::string("pages/"), std::string("pages"), std::string("alias/"),
                                  std::string("../site/pages/"), t / "site/pages/"}) {
    struct Case {
      const char* rel;
      const char* wantEnd;  // the end of the error's text; "" for a read
    };
    for (const Case& c : {Case{"blog/a.html", ""}, Case{"file.html", ": a symbolic link, not followed"},
                          Case{"up/secret", ": a symbolic link, not followed"},
                          Case{"near.html", ": a symbolic link, not followed"},
                          Case{"pipe.html", ": not a regular file"}, Case{"blog", ": Is a directory"},
                          Case{"none.html", ": No such file or directory"}}) {
      std::string got = "stale";
      auto start = std::chrono::steady_clock::now();
      util::Status e = util::ReadFileBelow(root, c.rel, got);
      // A pipe is never waited on.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << root << c.rel;
      if (*c.wantEnd == 0) {
        EXPECT_TRUE(e.ok()) << root << c.rel << ": " << e.Text();
        EXPECT_EQ(got, "inside");
        continue;
      }
      EXPECT_TRUE(e.Text().ends_with(c.wantEnd)) << root << c.rel << ": " << e.Text();
      EXPECT_TRUE(e.Text().find(util::JoinPath(root, c.rel)) != std::string::npos) << e.Text();
      EXPECT_EQ(util::IsLinkRefused(e), std::string(c.wantEnd).find("link") != std::string::npos);
      EXPECT_EQ(util::IsNotRegular(e), std::string(c.wantEnd) == ": not a regular file");
      EXPECT_EQ(got, "");
    }
  }
}

// A copy of a sparse file takes no more room than the source: holes stay
// holes, data in the middle and at the end is kept, the size is the same.
TEST_P(ReadBelow, CopyKeepsHoles) {
  TempDir t;
  testsupport::WriteTree(t.path(), {{"src/keep", ""}});
  constexpr off_t kSize = off_t{1} << 30;  // 1 GiB, a few blocks on disk
  {
    util::Fd f(::open((t / "src/big.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640));
    ASSERT_TRUE(f.Valid());
    ASSERT_EQ(::pwrite(f.Get(), "middle", 6, kSize / 2), 6);
    ASSERT_EQ(::pwrite(f.Get(), "end", 3, kSize - 3), 3);
  }
  mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat src;
  ASSERT_EQ(::stat((t / "src/big.bin").c_str(), &src), 0);
  if (src.st_blocks * 512 >= kSize / 2) GTEST_SKIP() << "this file system keeps no holes";
  bool fromSource = false;
  ASSERT_TRUE(util::CopyFileBelow(t / "src/", "big.bin", t / "copy.bin", &fromSource).ok());
  ASSERT_TRUE(util::CopyFile(t / "src/big.bin", t / "copy2.bin").ok());
  for (const char* copy : {"copy.bin", "copy2.bin"}) {
    struct stat st;
    ASSERT_EQ(::stat((t / copy).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize) << copy;
    EXPECT_LE(st.st_blocks, src.st_blocks + 64) << copy;
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << copy;
    util::Fd f(::open((t / copy).c_str(), O_RDONLY));
    char buf[7] = {};
    ASSERT_EQ(::pread(f.Get(), buf, 6, kSize / 2), 6);
    EXPECT_STREQ(buf, "middle");
    ASSERT_EQ(::pread(f.Get(), buf, 3, kSize - 3), 3);
    EXPECT_EQ(std::string(buf, 3), "end");
    ASSERT_EQ(::pread(f.Get(), buf, 6, 4096), 6);
    EXPECT_EQ(std::string(buf, 6), std::string(6, '\0'));
  }
  // A link is not copied, nor a pipe waited on.
  ASSERT_EQ(::symlink((t / "src/big.bin").c_str(), (t / "src/link.bin").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "src/pipe.bin").c_str(), 0644), 0);
  EXPECT_TRUE(util::IsLinkRefused(util::CopyFileBelow(t / "src/", "link.bin", t / "l.bin", &fromSource)));
  EXPECT_TRUE(fromSource);
  EXPECT_TRUE(util::IsNotRegular(util::CopyFileBelow(t / "src/", "pipe.bin", t / "p.bin")));
  EXPECT_TRUE(util::IsNotRegular(util::CopyFile(t / "src/pipe.bin", t / "p.bin")));
  EXPECT_FALSE(testsupport::Exists(t / "l.bin") || testsupport::Exists(t / "p.bin"));
}

}  // namespace
