// What `cmake --install` leaves under a prefix: the program in bin/ and its
// manual page where man finds it once bin/ is on PATH, formatted at 80
// columns without a warning.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/support.h"

using testsupport::Exists;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

// Runs a shell command; its standard output and error, and the status.
std::string shell(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return "<popen failed>";
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = ::pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  return out;
}

}  // namespace

TEST(InstallRules, ManTambloWorksOnceTheProgramIsOnPath) {
  const std::string build = std::filesystem::path(TAMBLO_BINARY).parent_path().string();
  if (!Exists(build + "/man/tamblo.1.gz")) GTEST_SKIP() << "built without the manual page (TAMBLO_MAN=OFF)";
  int status = 0;
  if (shell("command -v man", &status), status != 0) GTEST_SKIP() << "no man command";
  TempDir prefix;
  std::string out = shell("cmake --install " + ShellQuote(build) + " --prefix " + ShellQuote(prefix.path()), &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_TRUE(Exists(prefix / "bin/tamblo"));
  ASSERT_TRUE(Exists(prefix / "share/man/man1/tamblo.1.gz"));

  // man-db finds share/man beside a bin/ folder of PATH, with no MANPATH set.
  const std::string env = "env -u MANPATH PATH=" + ShellQuote(prefix / "bin") + ":/usr/bin:/bin ";
  out = shell(env + "man -w tamblo", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, prefix / "share/man/man1/tamblo.1.gz\n");
  out = shell(env + "MANWIDTH=80 man --warnings tamblo >/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "") << "the manual page at 80 columns";
  out = shell(env + "tamblo --version", &status);
  EXPECT_EQ(out, "Current Tamblo Version: 1.1.0\n");
}
