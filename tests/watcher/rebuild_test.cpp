// Full rebuilds of `watch`: a staging folder beside the output folder swapped
// in at once, and building in place, with one warning, where no swap can be made.

#include "watcher/rebuild.h"
#include "watcher/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "configLoader/configloader.h"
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

  // The order matters: cd_ is built from the path of dir_, and members are destroyed in reverse,
  // so cd_ ends before the folder does.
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
  // Neither dist/ nor site/out exists here, so a missing output folder still gets a staging name.
  // The name stays in the same parent and a trailing slash is dropped: "real/" gives
  // ".real.staging".
  const Case cases[] = {
      {"dist/", ".dist.staging", ""},
      {"site/out", "site/.out.staging", ""},
      {"real/", ".real.staging", ""},
      {"link/", "", "it is a symbolic link"},
      {"file", "", "it is not a folder"},
  };
  for (const Case& c : cases) {
    // Declared anew for each case, so a reason left by one row cannot satisfy the next.
    std::string why;
    EXPECT_EQ(watcher::Rebuilder::StagingFolder(c.dist, why), c.staging) << c.dist;
    EXPECT_EQ(why, c.why) << c.dist;
  }
}

TEST_F(Rebuild, FullRebuildSwapsInAWholeNewSite) {
  testsupport::WriteFile(".", "dist/stale.html", "old");
  // The staging folder already exists with content when the rebuild starts, so Full has to cope
  // with what an earlier run left.
  testsupport::WriteFile(".", ".dist.staging/left-over.html", "cut short");
  // The inode number identifies the folder itself. Refilling dist would keep it, while renaming
  // another folder into its place changes it.
  struct stat before;
  ASSERT_EQ(::stat("dist", &before), 0);
  testsupport::LogCapture log(5);
  watcher::Rebuilder(constants::kNoSections).Full();  // waits for the old site's removal as it ends
  struct stat after;
  ASSERT_EQ(::stat("dist", &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the folder was swapped, not emptied and refilled";
  EXPECT_EQ(ReadFile("dist/index.html"), "<html>new</html>");
  EXPECT_EQ(ReadFile("dist/site.css"), "body{}");
  EXPECT_FALSE(testsupport::Exists("dist/stale.html"));
  EXPECT_FALSE(testsupport::Exists(".dist.staging"));
  // Looks for the prefix rather than one exact name, so an old-site folder with a suffix after
  // .dist.staging is caught as well.
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().rfind(".dist", 0), std::string::npos) << e.path() << " left behind";
  // A build in place would log a warning, so none here confirms that the swap was made.
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("WARN: "), std::string::npos) << line;
}

TEST_F(Rebuild, OutputFolderThatIsALinkIsBuiltInPlaceWithOneWarning) {
  testsupport::WriteFile(".", "real/stale.html", "old");
  fs::create_directory_symlink("real", "dist");
  testsupport::LogCapture log(5);
  // One rebuilder makes both rebuilds, so the count below shows that the second does not repeat
  // the warning of the first.
  watcher::Rebuilder rebuilder(constants::kNoSections);
  rebuilder.Full();
  rebuilder.Full();
  // The link must survive with its target refilled: the new page is read through real/, and the
  // stale one is gone from there.
  EXPECT_TRUE(fs::is_symlink("dist"));
  EXPECT_EQ(ReadFile("real/index.html"), "<html>new</html>");
  EXPECT_FALSE(testsupport::Exists("real/stale.html"));
  int warnings = 0;
  for (const std::string& line : log.Lines()) {
    // Only warnings are counted, and each must say both that the build is in place and why.
    if (line.find("WARN: ") == std::string::npos) continue;
    ++warnings;
    EXPECT_NE(line.find("in place"), std::string::npos) << line;
    EXPECT_NE(line.find("it is a symbolic link"), std::string::npos) << line;
  }
  EXPECT_EQ(warnings, 1);
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

TEST_F(Rebuild, LeftoversOfARebuildThatWasCutShortAreRemoved) {
  testsupport::WriteFile(".", "dist/index.html", "served");
  testsupport::WriteFile(".", ".dist.staging/half.html", "cut short");
  testsupport::WriteFile(".", ".dist.staging.old.4242.3/page.html", "old site");
  // Shares the prefix .dist but not .dist.staging, so a match that is too loose would delete it
  // and fail the last check.
  testsupport::WriteFile(".", ".distant/keep.html", "not ours");
  {
    watcher::Rebuilder rebuilder(constants::kNoSections);
    rebuilder.RemoveLeftovers();
  }  // the removals end with the rebuilder
  EXPECT_FALSE(testsupport::Exists(".dist.staging"));
  EXPECT_FALSE(testsupport::Exists(".dist.staging.old.4242.3"));
  // A build would have written "<html>new</html>", so the old text also shows that removing
  // leftovers neither builds nor touches the output folder.
  EXPECT_EQ(ReadFile("dist/index.html"), "served");
  EXPECT_EQ(ReadFile(".distant/keep.html"), "not ours");
}

// Settings read again while watching: a file that does not decode keeps all
// of them, and those the running process has acted on keep their values.
TEST_F(Rebuild, SettingsReloadKeepsWhatCannotChange) {
  const std::string first = R"({"defaults": {"title": "One"}, "parser": {"port_number": "8080", "num_workers": 2},
                               "watch": {"host": "127.0.0.1"}})";
  testsupport::WriteFile(".", "config.json", first);
  ASSERT_TRUE(configLoader::Load("config.json").ok());
  std::vector<std::string> restart;

  // Changes the title, port and host and leaves out num_workers, so one reload covers a value that
  // is applied, two that are held back and one that falls back to its default.
  testsupport::WriteFile(".", "config.json", R"({"defaults": {"title": "Two"}, "parser": {"port_number": "9090"},
                                               "watch": {"host": "0.0.0.0"}})");
  ASSERT_TRUE(watcher::ReloadSettings("config.json", restart).ok());
  EXPECT_EQ(constants::Defaults["title"], "Two");
  EXPECT_EQ(constants::NumPageWorkers, 1) << "a key taken out goes back to its default";
  EXPECT_EQ(constants::Port, "8080");
  EXPECT_EQ(configLoader::ResolveFeatures().WatchHost, "127.0.0.1");
  EXPECT_TRUE(configLoader::ResolveFeatures().WatchSection);
  // The held-back keys are reported by their bare names, without their sections, and in this
  // order.
  EXPECT_EQ(restart, (std::vector<std::string>{"port_number", "host"}));

  // Emptied so that the final check sees only what the failing reload adds.
  restart.clear();
  // The port is a number here where the earlier files had a string, which makes decoding fail. The
  // valid new title and the absent watch section would show up below if any part of the file were
  // applied.
  testsupport::WriteFile(".", "config.json", R"({"defaults": {"title": "Three"}, "parser": {"port_number": 9090}})");
  util::Status err = watcher::ReloadSettings("config.json", restart);
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.Text().find("port_number"), std::string::npos) << err.Text();
  EXPECT_EQ(constants::Defaults["title"], "Two");
  EXPECT_TRUE(configLoader::ResolveFeatures().WatchSection);
  EXPECT_TRUE(restart.empty());
}

}  // namespace
