#include "install/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "constants/constants.h"
#include "helpers.h"

using installtest::Entry;
using installtest::ListTree;
using testsupport::ChDir;
using testsupport::LogCapture;
using testsupport::TempDir;

namespace {

// Puts the settings back whatever a test changed.
struct SettingsGuard {
  ~SettingsGuard() { constants::ResetToDefaults(); }
};

const std::vector<std::string> kSuccessLog = {
    "INFO: Creating Workspace...",    "INFO: Creating folders...",       "INFO: Folders created.",
    "INFO: Moving embedded files...", "INFO: Embedded files copied.",
};

}  // namespace

TEST(CreateWorkspace, EmptyFolderGetsExactlyTheStarterTreeWritable) {
  SettingsGuard settings;
  installtest::Umask mask(0);
  TempDir t;
  LogCapture cap;
  {
    ChDir cd(t.path());
    install::CreateWorkspace();
  }
  EXPECT_EQ(cap.Lines(), kSuccessLog);

  // Folders of the settings are made with 0755, those of the starter tree with
  // 0777, its files with 0666 although the carried ones are read-only.
  std::map<std::string, unsigned> want = {
      {"dist/", 0755},          {"includes/", 0755},        {"includes/images/", 0755},
      {"includes/js/", 0755},   {"includes/styles/", 0755}, {"pages/", 0755},
      {"templates/", 0755},     {"widgets/", 0755},         {"docs/", 0777},
      {"includes/css/", 0777},  {"widgets/nav/", 0777},     {"pages/blog/", 0777},
      {"includes/search/", 0777}, {"pages/guide/", 0777},
  };
  for (const char* f : installtest::kStarterFiles) want[f] = 0666;
  std::map<std::string, unsigned> got;
  auto tree = ListTree(t.path());
  for (const auto& [path, e] : tree) got[path] = e.mode;
  EXPECT_EQ(got, want);
  for (const char* f : installtest::kStarterFiles) {
    EXPECT_EQ(tree[f].bytes, installtest::CarriedFile(f)) << f;
  }
}

TEST(CreateWorkspace, SecondInstallStopsAtConfigAndChangesNothing) {
  SettingsGuard settings;
  TempDir t;
  ChDir cd(t.path());
  LogCapture cap;
  install::CreateWorkspace();
  // Someone edits the starter site before installing again.
  testsupport::WriteFile(t.path(), "pages/index.html", "[CONTENT]mine[/CONTENT]");
  ::unlink("templates/custom.tmpl");
  auto before = ListTree(t.path());
  cap.Clear();

  install::CreateWorkspace();

  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{
                             "INFO: Creating Workspace...",
                             "INFO: Creating folders...",
                             "INFO: Folders created.",
                             "INFO: Moving embedded files...",
                             "ERROR: Unable to copy Embed Files: open config.json: File exists",
                         }));
  auto after = ListTree(t.path());
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [path, e] : before) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(after.count(path));
    EXPECT_EQ(after[path].bytes, e.bytes);
    EXPECT_EQ(after[path].mode, e.mode);
    if (!e.dir) {
      EXPECT_EQ(after[path].mtime.tv_sec, e.mtime.tv_sec);
      EXPECT_EQ(after[path].mtime.tv_nsec, e.mtime.tv_nsec);
    }
  }
  EXPECT_FALSE(testsupport::Exists("templates/custom.tmpl"));
}

// An entry already in the way stops the copy there: the last log line names
// it, what came before it in the starter tree is written, what comes after it
// is not, and the entry itself is left as it was.
TEST(CreateWorkspace, EntryInTheWayStopsTheCopyThere) {
  struct Case {
    const char* name;
    const char* entry;  // a file written before the install
    const char* last;   // the last log line
    std::vector<const char*> present, absent;
  } const cases[] = {
      {"a page of the starter's name", "pages/custom.html",
       "ERROR: Unable to copy Embed Files: open pages/custom.html: File exists",
       {"pages/404.html", "mdgen.sh"},
       {"pages/index.html", "templates/base.tmpl"}},
      {"a file where a starter folder belongs", "widgets",
       "ERROR: Unable to copy Embed Files: mkdir widgets: Not a directory",
       {"templates/custom.tmpl"},
       {"widgets/nav/"}},
      {"the settings file", "config.json", "ERROR: Unable to copy Embed Files: open config.json: File exists",
       {},
       {"mdgen.sh", "pages/index.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsGuard settings;
    TempDir t;
    ChDir cd(t.path());
    testsupport::WriteFile(t.path(), c.entry, "mine");
    LogCapture cap;
    install::CreateWorkspace();
    std::vector<std::string> lines = cap.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last);
    // Nothing before it is an error: a starter folder that could not be made
    // is met again, and reported, by the copy.
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("ERROR", 0), std::string::npos) << lines[i];
    EXPECT_EQ(testsupport::ReadFile(c.entry), "mine");
    for (const char* p : c.present) EXPECT_TRUE(testsupport::Exists(p)) << p;
    for (const char* p : c.absent) EXPECT_FALSE(testsupport::Exists(p)) << p;
  }
}

TEST(CreateWorkspace, FoldersFollowTheSettingsWhileStarterFilesKeepTheirPaths) {
  SettingsGuard settings;
  TempDir t;
  ChDir cd(t.path());
  constants::DirPages = "site/";
  constants::DirDist = "out/public/";
  constants::DirInclude = "inc";  // no trailing slash: the names are glued on
  LogCapture cap;
  install::CreateWorkspace();
  EXPECT_EQ(cap.Lines(), kSuccessLog);
  auto tree = ListTree(t.path());
  for (const char* dir : {"site/", "out/", "out/public/", "inc/", "incimages/", "incjs/", "incstyles/"}) {
    EXPECT_TRUE(tree.count(dir) && tree[dir].dir) << dir;
  }
  EXPECT_EQ(std::count_if(tree.begin(), tree.end(), [](const auto& e) { return e.first.rfind("site/", 0) == 0; }), 1);
  EXPECT_TRUE(tree.count("pages/index.html"));
  EXPECT_FALSE(tree.count("inc/images/"));
  EXPECT_FALSE(tree.count("navigation/"));
}

TEST(CopyEmbedFilesDeathTest, TreeWithoutEmbedFolderIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir t;
  ChDir cd(t.path());
  install::FileTree other(std::map<std::string, std::string_view>{{"starter/config.json", "{}"}});
  // Without a logger the fatal line goes to standard output; the child sends
  // it to standard error, where the death test reads.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        install::copyEmbedFiles(other);
      },
      testing::ExitedWithCode(1), "Fatal: Unable to copy Embed Files: sub embed: No such file or directory");
  EXPECT_FALSE(testsupport::Exists("config.json"));
}

// A starter file that cannot be written whole (the file-size limit of the
// process stops it) is reported with its name and is not left cut short.
TEST(CreateWorkspace, FailedWriteIsReportedAndLeavesNoFileCutShort) {
  TempDir t;
  testsupport::RunOptions o;
  o.prelude = "trap '' XFSZ; ulimit -f 64;";  // 32 KiB; the first font is larger
  testsupport::RunResult r = testsupport::RunTamblo({"-v", "install"}, t.path(), o);
  EXPECT_NE(r.out.find("ERROR: Unable to copy Embed Files: write includes/css/inter-latin-italic.ttf: "
                       "File too large\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Embedded files copied."), std::string::npos) << r.out;
  EXPECT_FALSE(testsupport::Exists(t / "includes/css/inter-latin-italic.ttf"));
  EXPECT_EQ(testsupport::ReadFile(t / "includes/css/styles.css"), "<missing>");  // after it
  EXPECT_NE(testsupport::ReadFile(t / "config.json"), "<missing>");             // before it
}
