// Emptying the output folder and copying the includes.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "constants/constants.h"
#include "support/support.h"
#include "compiler/output.h"

using testsupport::ChDir;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Checks emptying the output folder and copying includes/ into it, on real files in a temporary
// working directory. The fixture resets the global constants before and after each test, because
// tests change DirDist. Members initialize in declaration order, so dir_ must precede cd_, which
// takes its path. The umask is zero during a test, so the modes compared through Mode are those
// requested at creation.
class IncludeCopy : public ::testing::Test {
 protected:
  IncludeCopy() : cd_(dir_.path()) { constants::ResetToDefaults(); }
  ~IncludeCopy() override {
    constants::ResetToDefaults();
    ::umask(old_);
  }
  TempDir dir_;
  ChDir cd_;
  mode_t old_ = ::umask(0);
};

mode_t Mode(const std::string& p) {
  // Zeroed first, so a failed lstat yields mode 0, which matches none of the expected modes.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Drops the file type bits, keeping permissions plus setuid, setgid and sticky.
  return st.st_mode & 07777;
}

TEST_F(IncludeCopy, ClearDistDirRemovesTheFolderAndCopeWithItsAbsence) {
  testsupport::WriteFile(dir_.path(), "dist/a/b.html", "x");
  EXPECT_FALSE(compiler::ClearDistDir());
  EXPECT_FALSE(Exists(dir_ / "dist"));
  EXPECT_FALSE(compiler::ClearDistDir());
  EXPECT_FALSE(Exists(dir_ / "dist"));
  testsupport::WriteFile(dir_.path(), "distfile", "x");
  // The trailing slash makes the path demand a directory, but distfile is a regular file, so an
  // error is expected.
  constants::DirDist = "distfile/";
  EXPECT_TRUE(compiler::ClearDistDir());
}

TEST_F(IncludeCopy, CopiesTreeWithPermissionBits) {
  testsupport::WriteTree(dir_.path(), {{"includes/a.css", "a"}, {"includes/img/deep/b.png", "bb"}});
  ASSERT_EQ(::chmod((dir_ / "includes/a.css").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_ / "includes/empty").c_str(), 0700), 0);
  EXPECT_FALSE(compiler::CopyIncludes());
  EXPECT_EQ(ReadFile(dir_ / "dist/a.css"), "a");
  EXPECT_EQ(ReadFile(dir_ / "dist/img/deep/b.png"), "bb");
  // The source bits are joined with 0666: 0700 | 0666 = 0766.
  EXPECT_EQ(Mode(dir_ / "dist/a.css"), 0766u);
  EXPECT_EQ(Mode(dir_ / "dist/img/deep/b.png"), 0666u);
  EXPECT_EQ(Mode(dir_ / "dist/empty"), 0777u);

  // Without a trailing slash the output folder is joined with one.
  constants::DirDist = "out";
  EXPECT_FALSE(compiler::CopyIncludes());
  EXPECT_EQ(ReadFile(dir_ / "out/img/deep/b.png"), "bb");
}

TEST_F(IncludeCopy, FirstErrorStopsTheCopy) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* link;  // a symbolic link below includes/, if any
    const char* want;
    const char* copied;      // copied before the error
    const char* notCopied;   // after it
  };
  // In the link case, sub/ sorts between a.txt and z.txt, so one file lands before the error and
  // the other must not.
  const Case cases[] = {
      {"TargetExists", {{"includes/a.txt", "a"}, {"includes/b.txt", "b"}, {"dist/a.txt", "old"}}, nullptr,
       "open dist/a.txt: File exists", nullptr, "dist/b.txt"},
      {"SymbolicLink", {{"includes/a.txt", "a"}, {"includes/z.txt", "z"}}, "includes/sub/b.lnk",
       "CopyFS sub/b.lnk: invalid argument", "dist/a.txt", "dist/z.txt"},
      {"MissingFolder", {}, nullptr, "lstat includes/: No such file or directory", nullptr, "dist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    ChDir cd(t.path());
    for (const auto& [rel, text] : c.files) testsupport::WriteFile(t.path(), rel, text);
    if (c.link) {
      ASSERT_EQ(::mkdir((t / "includes/sub").c_str(), 0755), 0);
      // The target resolves to includes/a.txt, so the link isn't dangling; being a link is what
      // fails.
      ASSERT_EQ(::symlink("../a.txt", (t / c.link).c_str()), 0);
    }
    util::Error err = compiler::CopyIncludes();
    EXPECT_EQ(err.Text(), c.want);
    if (c.copied) {
      EXPECT_TRUE(Exists(t / c.copied));
    }
    EXPECT_FALSE(Exists(t / c.notCopied));
  }
}

}  // namespace
