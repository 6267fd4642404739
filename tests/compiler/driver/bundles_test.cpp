// Files beside their page ("site": {"bundles": true}): the files of pages/
// that are no pages, copied to the same path below dist/ by the includes'
// rules; the clashes of their output paths; their updates under incremental
// watch against fresh full builds; and the real binary's build, link check and
// watch.

#include "compiler/driver/bundles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/driver/compiler.h"
#include "compiler/driver/incremental.h"
#include "constants/constants.h"
#include "constants/features.h"
#include "support/process.h"
#include "support/support.h"
#include "compiler/driver/update_support.h"
#include "support/workspace.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChDir;
using testsupport::Exists;
using testsupport::Files;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::Snapshot;
using testsupport::SnapshotDiff;
using testsupport::TempDir;

mode_t Mode(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool HasPart(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// A workspace that is the current folder, with bundles on and no umask.
class Bundles : public ::testing::Test {
 public:
  // The "site" and "watch" switches the builds follow.
  constants::Features features_;

 protected:
  Bundles() : cd_(dir_.path()) {
    constants::ResetToDefaults();
    features_.SiteBundles = true;
  }
  ~Bundles() override {
    constants::ResetToDefaults();
    ::umask(old_);
  }
  void Write(const std::string& rel, const std::string& content, mode_t mode = 0644) {
    testsupport::WriteFile(".", rel, content);
    ::chmod(rel.c_str(), mode);
  }
  // A full build as the watcher makes it, recording into graph_.
  compiler::BuildResult FullBuild() {
    return updatetest::RecordedFullBuild(graph_, false, features_);
  }
  std::map<std::string, std::string> Fresh() {
    return updatetest::FreshBuild(false, features_);
  }

  TempDir dir_;
  ChDir cd_;
  mode_t old_ = ::umask(0);
  LogCapture log_{5};
  compiler::SiteGraph graph_;
};

// A full build: what is copied, what is refused and why, one entry at a time.
TEST_F(Bundles, AFullBuildCopiesTheFilesBesideThePagesByTheIncludesRules) {
  struct Case {
    const char* name;
    Files files;
    std::vector<std::string> want;  // parts of log lines
    Files out;                      // output files and contents ("<missing>": none)
    const char* fifo = nullptr;     // a named pipe below pages/
    const char* link = nullptr;     // a symbolic link below pages/ to ../secret.txt
    bool markdown = false, lists = false, sitemap = false, bundles = true;
  };
  const Files post = {{"templates/base.tmpl", "<[CONTENT]>"},
                      {"pages/blog/post.html", "[CONTENT]<img src=\"cat.png\">[/CONTENT]"}};
  auto with = [&](Files more) {
    more.insert(post.begin(), post.end());
    return more;
  };
  const Case cases[] = {
      {"ImageBesideAPost",
       with({{"pages/blog/cat.png", "png"}}),
       {},
       {{"dist/blog/cat.png", "png"}, {"dist/blog/post.html", "<<img src=\"cat.png\">>"}}},
      {"NestedFolders",
       with({{"pages/docs/v1/img/a.pdf", "pdf"}, {"pages/data.json", "{}"}}),
       {},
       {{"dist/docs/v1/img/a.pdf", "pdf"}, {"dist/data.json", "{}"}}},
      {"OffTheFileIsSkippedAsBefore",
       with({{"pages/blog/cat.png", "png"}}),
       {"WARN: Skipping: pages/blog/cat.png"},
       {{"dist/blog/cat.png", "<missing>"}, {"dist/blog/post.html", "<<img src=\"cat.png\">>"}},
       nullptr, nullptr, false, false, false, false},
      {"ClashWithAnInclude",
       with({{"pages/blog/cat.png", "png"}, {"includes/blog/cat.png", "include"}, {"pages/blog/dog.png", "dog"}}),
       {"ERROR: pages/blog/cat.png: error: includes/blog/cat.png makes the same output file, dist/blog/cat.png: "
        "pages/blog/cat.png is not copied"},
       {{"dist/blog/cat.png", "include"}, {"dist/blog/dog.png", "dog"}}},
      {"ClashWithAnIncludeFolder",
       with({{"pages/data", "file"}, {"includes/data/a.txt", "a"}}),
       {"pages/data: error: includes/data makes the same output file, dist/data: pages/data is not copied"},
       {{"dist/data/a.txt", "a"}}},
      {"ClashWithAnIncludeFileAbove",
       with({{"pages/img/a.png", "a"}, {"includes/img", "an include file"}}),
       {"pages/img/a.png: error: includes/img makes the output file dist/img, a folder of dist/img/a.png: "
        "pages/img/a.png is not copied"},
       {{"dist/img", "an include file"}}},
      {"ClashBelowAMarkdownPage",
       with({{"pages/x.md", "# x"}, {"pages/x.html/a.png", "a"}}),
       {"pages/x.html/a.png: error: pages/x.md makes the output file dist/x.html, a folder of "
        "dist/x.html/a.png: pages/x.html/a.png is not copied"},
       {{"dist/x.html", "<<h1 id=\"x\">x</h1>\n>"}},
       nullptr, nullptr, true},
      {"MarkdownOffAnMdFileIsAFile", with({{"pages/notes.md", "# n"}}), {}, {{"dist/notes.md", "# n"}}},
      {"ClashWithTheSitemap",
       with({{"pages/sitemap.xml", "mine"}, {"pages/robots.txt", "r"}}),
       {"pages/sitemap.xml: error: the sitemap makes the same output file, dist/sitemap.xml: pages/sitemap.xml is "
        "not copied"},
       {{"dist/robots.txt", "r"}},
       nullptr, nullptr, false, false, true},
      {"NamedPipe",
       with({{"pages/blog/cat.png", "png"}}),
       {"ERROR: Unable to Copy Bundle Files: CopyFS blog/p.fifo: invalid argument"},
       {{"dist/blog/cat.png", "png"}, {"dist/blog/p.fifo", "<missing>"}},
       "pages/blog/p.fifo"},
      {"SymbolicLinkNotFollowed",
       with({{"pages/blog/cat.png", "png"}, {"secret.txt", "secret"}}),
       {"ERROR: Unable to Copy Bundle Files: CopyFS blog/l.png: invalid argument"},
       {{"dist/blog/cat.png", "png"}, {"dist/blog/l.png", "<missing>"}},
       nullptr, "pages/blog/l.png"},
      {"BesideADraft",
       with({{"pages/d.html", "[HEAD draft=\"true\"/]"}, {"pages/d.png", "d"}}),
       {"Draft, not written: "},
       {{"dist/d.html", "<missing>"}, {"dist/d.png", "d"}},
       nullptr, nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    ChDir cd(t.path());
    constants::ResetToDefaults();
    features_.SiteBundles = c.bundles;
    features_.SiteMarkdown = c.markdown;
    features_.SiteLists = c.lists;
    features_.SiteSitemap = c.sitemap;
    if (c.sitemap) constants::Globals["url"] = "https://example.org/";
    testsupport::WriteTree(t.path(), c.files);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(c.fifo, 0644), 0);
    }
    if (c.link) {
      ASSERT_EQ(::symlink("../../secret.txt", c.link), 0);
    }
    log_.Clear();
    compiler::BuildResult r = compiler::Run(compiler::BuildOptions{.flushCaches = true, .features = features_});
    EXPECT_EQ(r.failedOutputs, 0u);
    std::vector<std::string> lines = log_.Lines();
    for (const std::string& w : c.want) {
      EXPECT_TRUE(HasPart(lines, w)) << w << "\n" << ::testing::PrintToString(lines);
    }
    if (c.want.empty()) {
      EXPECT_FALSE(HasPart(lines, "Bundle Files") || HasPart(lines, ": error: "))
          << ::testing::PrintToString(lines);
    }
    for (const auto& [rel, want] : c.out) {
      EXPECT_EQ(ReadFile(t / rel), want) << rel;
    }
  }
}

// The copies keep the includes' permission bits: 0666 or-ed with the source's.
TEST_F(Bundles, CopiesKeepThePermissionBitsAsIncludesDo) {
  Write("pages/run.sh", "#!", 0755);
  Write("pages/deep/a.txt", "a", 0600);
  FullBuild();
  EXPECT_EQ(Mode("dist/run.sh"), 0777u);
  EXPECT_EQ(Mode("dist/deep/a.txt"), 0666u);
  EXPECT_EQ(Mode("dist/deep"), 0777u);
}

// Many workers copy the files of one folder at once: the output is the one
// worker's.
TEST_F(Bundles, ManyWorkersCopyWhatOneWorkerCopies) {
  Write("templates/base.tmpl", "<[CONTENT]>");
  for (int f = 0; f < 20; ++f) {
    std::string dir = "pages/f" + std::to_string(f % 5) + "/g" + std::to_string(f) + "/";
    Write(dir + "index.html", "[CONTENT]" + std::to_string(f) + "[/CONTENT]");
    for (int i = 0; i < 6; ++i) Write(dir + "i" + std::to_string(i) + ".png", dir + std::to_string(i), 0640);
  }
  Write("includes/f1/g1/i3.png", "include");
  constants::NumPageWorkers = 1;
  compiler::Run(compiler::BuildOptions{.outDir = "one/", .features = features_});
  constants::NumPageWorkers = 8;
  compiler::BuildResult r = compiler::Run(compiler::BuildOptions{.outDir = "many/", .features = features_});
  EXPECT_EQ(r.failedOutputs, 0u);
  EXPECT_EQ(SnapshotDiff(Snapshot("many"), Snapshot("one")), "");
  EXPECT_EQ(ReadFile("many/f2/g7/i5.png"), "pages/f2/g7/5");
  EXPECT_EQ(ReadFile("many/f1/g1/i3.png"), "include");
}

// A strict build counts a clash as an error; a file that cannot be copied for
// the output's sake is a failed output.
TEST_F(Bundles, AStrictBuildCountsAClash) {
  features_.SiteStrict = true;
  Write("templates/base.tmpl", "[CONTENT]");
  Write("pages/index.html", "[CONTENT]<img src=\"a.png\">[/CONTENT]");
  Write("pages/a.png", "a");
  Write("includes/a.png", "include");
  compiler::BuildResult r = FullBuild();
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.warnings, 0);  // the link finds the include's copy
  EXPECT_EQ(ReadFile("dist/a.png"), "include");
}

// Under incremental watch, each change leaves the output as a fresh full build
// makes it.
TEST_F(Bundles, UpdatesCopyReplaceAndRemoveThemAsAFullBuildWould) {
  struct Step {
    const char* name;
    Files write;                      // written (mode 0644)
    std::vector<std::string> remove;  // removed, with what is below
    std::vector<std::string> changed;
    Files want;                       // output files and contents ("<missing>": none)
  };
  features_.SiteSitemap = true;  // a change of the whole pages folder keeps dist/sitemap.xml
  constants::Globals["url"] = "https://example.org/";
  Write("templates/base.tmpl", "<[CONTENT]>");
  Write("pages/blog/post.html", "[CONTENT]post[/CONTENT]");
  Write("includes/style.css", "css");
  FullBuild();
  ASSERT_TRUE(Exists("dist/sitemap.xml"));
  const Step steps[] = {
      {"AddAnImage", {{"pages/blog/cat.png", "one"}}, {}, {"pages/blog/cat.png"}, {{"dist/blog/cat.png", "one"}}},
      {"ReplaceIt", {{"pages/blog/cat.png", "two"}}, {}, {"pages/blog/cat.png"}, {{"dist/blog/cat.png", "two"}}},
      {"AddAFolderOfThem",
       {{"pages/gallery/a/1.png", "1"}, {"pages/gallery/b.png", "b"}},
       {},
       {"pages/gallery"},
       {{"dist/gallery/a/1.png", "1"}, {"dist/gallery/b.png", "b"}}},
      {"AnIncludeHidesOne",
       {{"includes/blog/cat.png", "include"}},
       {},
       {"includes/blog"},
       {{"dist/blog/cat.png", "include"}}},
      {"TheIncludeGoesAndItShowsAgain", {}, {"includes/blog"}, {"includes/blog"}, {{"dist/blog/cat.png", "two"}}},
      {"AFileNamedLikeAFolder", {{"pages/css", "mine"}}, {}, {"pages/css"}, {{"dist/css", "mine"}}},
      {"AnIncludeFolderTakesItsPlace",
       {{"includes/css/site.css", "site"}},
       {},
       {"includes/css"},
       {{"dist/css/site.css", "site"}}},
      {"RemoveTheImage",
       {},
       {"pages/blog/cat.png"},
       {"pages/blog/cat.png"},
       {{"dist/blog/cat.png", "<missing>"}, {"dist/blog/post.html", "<post>"}}},
      {"RemoveTheFolder", {}, {"pages/gallery"}, {"pages/gallery"}, {{"dist/gallery", "<missing>"}}},
      {"ThePagesFolderItself", {{"pages/blog/x.txt", "x"}}, {}, {"pages"}, {{"dist/style.css", "css"}, {"dist/blog/x.txt", "x"}}},
      {"TheLastFileOfAFolderGoes",
       {{"pages/only/one.txt", "1"}},
       {},
       {"pages/only"},
       {{"dist/only/one.txt", "1"}}},
      {"ItsFolderGoesWithIt", {}, {"pages/only/one.txt"}, {"pages/only/one.txt"}, {{"dist/only", "<missing>"}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    for (const auto& [rel, text] : s.write) Write(rel, text);
    for (const std::string& rel : s.remove) fs::remove_all(rel);
    ASSERT_TRUE(compiler::Update(graph_, s.changed));
    for (const auto& [rel, want] : s.want) EXPECT_EQ(ReadFile(rel), want) << rel;
    EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
  }
}

// A strict update checks again the pages that link to a file removed, and
// finds a file added.
TEST_F(Bundles, AStrictUpdateRechecksTheLinksToAFileRemoved) {
  features_.SiteStrict = true;
  Write("templates/base.tmpl", "<[CONTENT]>");
  Write("pages/blog/post.html", "[CONTENT]<img src=\"cat.png\">[/CONTENT]");
  Write("pages/blog/cat.png", "png");
  FullBuild();
  const std::string warning = "pages/blog/post.html: warning: link to blog/cat.png: no such page";
  log_.Clear();
  fs::remove("pages/blog/cat.png");
  ASSERT_TRUE(compiler::Update(graph_, {"pages/blog/cat.png"}));
  EXPECT_TRUE(HasPart(log_.Lines(), warning)) << ::testing::PrintToString(log_.Lines());
  log_.Clear();
  Write("pages/blog/cat.png", "png");
  Write("pages/blog/post.html", "[CONTENT]<img src=\"cat.png\"> again[/CONTENT]");
  ASSERT_TRUE(compiler::Update(graph_, {"pages/blog/cat.png", "pages/blog/post.html"}));
  EXPECT_FALSE(HasPart(log_.Lines(), warning)) << ::testing::PrintToString(log_.Lines());
  EXPECT_EQ(ReadFile("dist/blog/cat.png"), "png");
}

// A named pipe added is refused, as in a full build, and the update goes on.
TEST_F(Bundles, AnUpdateRefusesANamedPipe) {
  Write("templates/base.tmpl", "<[CONTENT]>");
  Write("pages/index.html", "[CONTENT]i[/CONTENT]");
  FullBuild();
  ASSERT_EQ(::mkfifo("pages/p.fifo", 0644), 0);
  Write("pages/a.png", "a");
  log_.Clear();
  ASSERT_TRUE(compiler::Update(graph_, {"pages/p.fifo", "pages/a.png"}));
  EXPECT_TRUE(HasPart(log_.Lines(), "ERROR: Unable to Copy Bundle Files: CopyFS p.fifo: invalid argument"));
  EXPECT_EQ(ReadFile("dist/a.png"), "a");
  EXPECT_FALSE(Exists("dist/p.fifo"));
  EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
}

// A Markdown page that comes or goes beside a folder of its output's name
// decides whether that folder's files are copied: a full build is asked for.
TEST_F(Bundles, AMarkdownPageBesideAFolderOfItsOutputNameAsksForAFullBuild) {
  features_.SiteMarkdown = true;
  Write("templates/base.tmpl", "<[CONTENT]>");
  Write("pages/x.html/a.png", "a");
  FullBuild();
  EXPECT_EQ(ReadFile("dist/x.html/a.png"), "a");
  Write("pages/x.md", "# x");
  EXPECT_FALSE(compiler::Update(graph_, {"pages/x.md"}));
  FullBuild();
  EXPECT_EQ(ReadFile("dist/x.html"), "<<h1 id=\"x\">x</h1>\n>");
  EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
}

// ---------------------------------------------------------------------------
// The real binary.

std::string Config(const std::string& site) { return R"({"site": )" + site + "}"; }

// An image saved next to its post reaches dist/,
// and the strict link check finds it.
TEST(BundlesBinary, AnImageBesideItsPostIsCopiedAndItsLinkChecks) {
  TempDir t;
  testsupport::WriteTree(t.path(), {{"templates/base.tmpl", "<html><body>[CONTENT]</body></html>"},
                                    {"pages/blog/post.html", "[CONTENT]<img src=\"cat.png\">[/CONTENT]"},
                                    {"pages/blog/cat.png", "\x89PNG"}});
  // Off, as before: not copied, and the link check warns.
  testsupport::WriteFile(t.path(), "config.json", Config(R"({"strict": true, "bundles": false})"));
  testsupport::RunResult before = testsupport::RunTamblo({"compile"}, t.path());
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_NE(before.err.find("pages/blog/post.html: warning: link to blog/cat.png: no such page"), std::string::npos)
      << before.err;
  EXPECT_FALSE(Exists(t / "dist/blog/cat.png"));

  testsupport::WriteFile(t.path(), "config.json", Config(R"({"strict": true, "bundles": true})"));
  testsupport::RunResult r = testsupport::RunTamblo({"compile"}, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Built 1 page in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": 0 errors, 0 warnings"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(t / "dist/blog/cat.png"), "\x89PNG");
}

// A clash with an include names both on standard error, and a strict build fails.
TEST(BundlesBinary, AClashWithAnIncludeNamesBoth) {
  TempDir t;
  testsupport::WriteTree(t.path(), {{"templates/base.tmpl", "[CONTENT]"},
                                    {"pages/index.html", "[CONTENT]i[/CONTENT]"},
                                    {"pages/css/site.css", "mine"},
                                    {"includes/css/site.css", "theirs"}});
  const std::string message =
      "pages/css/site.css: error: includes/css/site.css makes the same output file, dist/css/site.css: "
      "pages/css/site.css is not copied\n";
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "plain");
    testsupport::WriteFile(t.path(), "config.json",
                           Config(std::string(R"({"bundles": true, "strict": )") + (strict ? "true" : "false") + "}"));
    testsupport::RunResult r = testsupport::RunTamblo({"compile"}, t.path());
    EXPECT_EQ(r.status, strict ? 1 : 0) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(t / "dist/css/site.css"), "theirs");
  }
}

// Under `watch` with incremental updates, a file beside a page is copied,
// replaced and removed as it is saved.
TEST(BundlesBinary, WatchCopiesReplacesAndRemovesThem) {
  TempDir t;
  int port = testsupport::FreePort();
  testsupport::WriteTree(
      t.path(), {{"config.json", R"({"parser": {"port_number": ")" + std::to_string(port) +
                                     R"("}, "watch": {"host": "127.0.0.1", "quiet_ms": 50, "incremental": true},)"
                                     R"( "site": {"bundles": true}})"},
                 {"templates/base.tmpl", "[CONTENT]"},
                 {"pages/index.html", "[CONTENT]i[/CONTENT]"}});
  testsupport::Process watch;
  ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, t.path(), t / "out.txt", t / "err.txt"));
  ASSERT_TRUE(testsupport::WaitFor([&] { return ReadFile(t / "out.txt").find("Built the site in ") != std::string::npos; },
                                   60s))
      << ReadFile(t / "out.txt") << ReadFile(t / "err.txt");
  auto shows = [&](const std::string& rel, const std::string& text) {
    return testsupport::WaitFor([&] { return ReadFile(t / rel) == text; }, 20s);
  };
  testsupport::WriteFile(t.path(), "pages/blog/cat.png", "one");
  EXPECT_TRUE(shows("dist/blog/cat.png", "one")) << ReadFile(t / "out.txt");
  testsupport::WriteFile(t.path(), "pages/blog/cat.png", "two");
  EXPECT_TRUE(shows("dist/blog/cat.png", "two")) << ReadFile(t / "out.txt");
  ASSERT_EQ(::unlink((t / "pages/blog/cat.png").c_str()), 0);
  EXPECT_TRUE(shows("dist/blog/cat.png", "<missing>")) << ReadFile(t / "out.txt");
  EXPECT_TRUE(watch.Running()) << ReadFile(t / "err.txt");
}

}  // namespace
