// Emptying the output folder and copying the includes.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "constants/constants.h"
#include "support/support.h"
#include "compiler/driver/output.h"

using testsupport::ChDir;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Runs the include copy and the clearing of the output folder against real files in a temporary
// folder. The fixture makes that folder the working directory, because the code under test uses
// relative paths such as dist/ and includes/. It resets the global constants before and after each
// test, so a changed DirDist does not leak into the next one.
class IncludeCopy : public ::testing::Test {
 protected:
  IncludeCopy() : cd_(dir_.path()) { constants::ResetToDefaults(); }
  ~IncludeCopy() override {
    constants::ResetToDefaults();
    ::umask(old_);
  }
  TempDir dir_;
  ChDir cd_;
  // With a zero umask, the permission bits the tests read are exactly those the copy asked for;
  // the destructor puts the old mask back.
  mode_t old_ = ::umask(0);
};

// Uses lstat, so a symbolic link reports its own bits. If the call fails, the zeroed struct makes
// the result 0.
mode_t Mode(const std::string& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(IncludeCopy, ClearDistDirRemovesTheFolderAndCopeWithItsAbsence) {
  testsupport::WriteFile(dir_.path(), "dist/a/b.html", "x");
  EXPECT_TRUE(compiler::ClearDistDir().ok());
  EXPECT_FALSE(Exists(dir_ / "dist"));
  EXPECT_TRUE(compiler::ClearDistDir().ok());
  EXPECT_FALSE(Exists(dir_ / "dist"));
  testsupport::WriteFile(dir_.path(), "distfile", "x");
  // The setting now names a regular file as if it were a folder, which must be reported as an
  // error, unlike a missing folder.
  constants::DirDist = "distfile/";
  EXPECT_FALSE(compiler::ClearDistDir().ok());
}

TEST_F(IncludeCopy, CopiesTreeWithPermissionBits) {
  testsupport::WriteTree(dir_.path(), {{"includes/a.css", "a"}, {"includes/img/deep/b.png", "bb"}});
  ASSERT_EQ(::chmod((dir_ / "includes/a.css").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_ / "includes/empty").c_str(), 0700), 0);
  EXPECT_TRUE(compiler::CopyIncludes().empty());
  EXPECT_EQ(ReadFile(dir_ / "dist/a.css"), "a");
  EXPECT_EQ(ReadFile(dir_ / "dist/img/deep/b.png"), "bb");
  // A file gets 0666 plus its source's permission bits: 0700 | 0666 = 0766. A folder gets 0777
  // whatever its source has, so empty/ goes from 0700 to 0777.
  EXPECT_EQ(Mode(dir_ / "dist/a.css"), 0766u);
  EXPECT_EQ(Mode(dir_ / "dist/img/deep/b.png"), 0666u);
  EXPECT_EQ(Mode(dir_ / "dist/empty"), 0777u);

  // Without a trailing slash the output folder is joined with one.
  constants::DirDist = "out";
  EXPECT_TRUE(compiler::CopyIncludes().empty());
  EXPECT_EQ(ReadFile(dir_ / "out/img/deep/b.png"), "bb");
}

// One entry that cannot be copied costs that entry only: its error is
// returned and every other entry, before and after it in walk order, is copied.
TEST_F(IncludeCopy, OneBadEntryCostsThatEntryOnly) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* link;  // a symbolic link below includes/, if any
    const char* fifo;  // a named pipe below includes/, if any
    std::vector<std::string> want;
    std::vector<std::string> copied;
  };
  const Case cases[] = {
      {"TargetExists", {{"includes/a.txt", "a"}, {"includes/b.txt", "b"}, {"dist/a.txt", "old"}}, nullptr, nullptr,
       {"open dist/a.txt: File exists"}, {"dist/b.txt"}},
      {"SymbolicLink", {{"includes/a.txt", "a"}, {"includes/z.txt", "z"}}, "includes/sub/b.lnk", nullptr,
       {"CopyFS sub/b.lnk: invalid argument"}, {"dist/a.txt", "dist/z.txt"}},
      {"NamedPipe", {{"includes/css/site.css", "c"}, {"includes/favicon.ico", "i"}}, nullptr, "includes/a.fifo",
       {"CopyFS a.fifo: invalid argument"}, {"dist/css/site.css", "dist/favicon.ico"}},
      {"MissingFolder", {}, nullptr, nullptr, {"lstat includes/: No such file or directory"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps one case's dist/ from causing "File exists" errors in the
    // next.
    TempDir t;
    ChDir cd(t.path());
    for (const auto& [rel, text] : c.files) testsupport::WriteFile(t.path(), rel, text);
    if (c.link) {
      ASSERT_EQ(::mkdir((t / "includes/sub").c_str(), 0755), 0);
      // The target resolves to includes/a.txt, which exists, so the entry is refused for being a
      // link and not for dangling.
      ASSERT_EQ(::symlink("../a.txt", (t / c.link).c_str()), 0);
    }
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((t / c.fifo).c_str(), 0644), 0);
    }
    std::vector<std::string> got;
    for (const compiler::CopyFailure& f : compiler::CopyIncludes()) got.push_back(f.err.Text());
    // Compares number, order and text, so an extra error fails the case too.
    EXPECT_EQ(got, c.want);
    for (const std::string& rel : c.copied) EXPECT_TRUE(Exists(t / rel)) << rel;
    if (c.link) {
      EXPECT_FALSE(Exists(t / "dist/sub/b.lnk"));
    }
  }
}

}  // namespace
