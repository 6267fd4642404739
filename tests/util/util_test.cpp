/*
 * Makes nested folders and reads whole files in a temporary folder through util/util.h, taking a
 * true Error as failure and checking error texts loosely, so a change of wording need not break
 * these tests.
 */
#include "util/util.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/support.h"

using testsupport::TempDir;

TEST(MakeDir, CreatesParentsWith0755AndAcceptsExisting) {
  TempDir t;
  ::umask(022);
  EXPECT_FALSE(util::MakeDir(t / "a/b/c/"));
  struct stat st;
  ASSERT_EQ(::stat((t / "a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(util::MakeDir(t / "a/b"));
}

TEST(MakeDir, FileInTheWayIsAnError) {
  TempDir t;
  testsupport::WriteFile(t.path(), "f", "x");
  util::Error err = util::MakeDir(t / "f/sub");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("mkdir "), std::string::npos);
}

TEST(ReadFile, ReadsWholeFileAndReportsMissingAndFolder) {
  TempDir t;
  std::string big(200000, 'x');
  // A zero byte inside the data shows that the size and not a terminator ends the read.
  big[123456] = '\0';
  testsupport::WriteFile(t.path(), "big", big);
  std::string out;
  EXPECT_FALSE(util::ReadFile(t / "big", out));
  EXPECT_EQ(out, big);
  EXPECT_FALSE(util::ReadFile(t / "nope", out).Text().empty());
  EXPECT_TRUE(util::ReadFile(t.path(), out));
}
