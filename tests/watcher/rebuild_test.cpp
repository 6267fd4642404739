// Full rebuilds of `watch`: a staging folder beside the output folder swapped
// in at once, and building in place, with one warning, where no swap can be made.

#include "watcher/rebuild.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "compiler/templates.h"
#include "compiler/widgets.h"
#include "constants/constants.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

class Rebuild : public ::testing::Test {
 protected:
  Rebuild() : cd_(dir_.path()) {
    constants::ResetToDefaults();
    testsupport::WriteTree(dir_.path(), {{"templates/base.tmpl", "<html>[CONTENT]</html>"},
                                         {"pages/index.html", "[CONTENT]new[/CONTENT]"},
                                         {"includes/site.css", "body{}"}});
  }
  ~Rebuild() override { constants::ResetToDefaults(); }

  TempDir dir_;
  testsupport::ChDir cd_;
};

TEST_F(Rebuild, StagingFolderBesideTheOutputFolder) {
  fs::create_directories("real");
  fs::create_directory_symlink("real", "link");
  testsupport::WriteFile(".", "file", "x");
  struct Case {
    const char* dist;
    const char* staging;  // empty: none, and why says so
    const char* why;
  };
  const Case cases[] = {
      {"dist/", ".dist.staging", ""},
      {"site/out", "site/.out.staging", ""},
      {"real/", ".real.staging", ""},
      {"link/", "", "it is a symbolic link"},
      {"file", "", "it is not a folder"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(watcher::Rebuilder::StagingFolder(c.dist, why), c.staging) << c.dist;
    EXPECT_EQ(why, c.why) << c.dist;
  }
}

TEST_F(Rebuild, FullRebuildSwapsInAWholeNewSite) {
  testsupport::WriteFile(".", "dist/stale.html", "old");
  testsupport::WriteFile(".", ".dist.staging/left-over.html", "cut short");
  struct stat before;
  ASSERT_EQ(::stat("dist", &before), 0);
  testsupport::LogCapture log(5);
  watcher::Rebuilder(false).Full();  // waits for the old site's removal as it ends
  struct stat after;
  ASSERT_EQ(::stat("dist", &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the folder was swapped, not emptied and refilled";
  EXPECT_EQ(ReadFile("dist/index.html"), "<html>new</html>");
  EXPECT_EQ(ReadFile("dist/site.css"), "body{}");
  EXPECT_FALSE(testsupport::Exists("dist/stale.html"));
  EXPECT_FALSE(testsupport::Exists(".dist.staging"));
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().rfind(".dist", 0), std::string::npos) << e.path() << " left behind";
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("WARN: "), std::string::npos) << line;
}

TEST_F(Rebuild, OutputFolderThatIsALinkIsBuiltInPlaceWithOneWarning) {
  testsupport::WriteFile(".", "real/stale.html", "old");
  fs::create_directory_symlink("real", "dist");
  testsupport::LogCapture log(5);
  watcher::Rebuilder rebuilder(false);
  rebuilder.Full();
  rebuilder.Full();
  EXPECT_TRUE(fs::is_symlink("dist"));
  EXPECT_EQ(ReadFile("real/index.html"), "<html>new</html>");
  EXPECT_FALSE(testsupport::Exists("real/stale.html"));
  int warnings = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("WARN: ") == std::string::npos) continue;
    ++warnings;
    EXPECT_NE(line.find("in place"), std::string::npos) << line;
    EXPECT_NE(line.find("it is a symbolic link"), std::string::npos) << line;
  }
  EXPECT_EQ(warnings, 1);
}

}  // namespace
