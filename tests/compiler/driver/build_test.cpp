// Whole-site builds of small fixture workspaces: walk order and messages,
// include copy, page rendering through templates and widgets, and the guards
// around the output folder.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/driver/compiler.h"
#include "compiler/driver/problems.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "constants/constants.h"
#include "support/support.h"
#include "support/workspace.h"

using testsupport::ChDir;
using testsupport::Exists;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::Count;
using testsupport::Files;
using testsupport::Has;
using testsupport::Workspace;

namespace {

// Sets an environment variable for the life of the object.
struct Env {
  // The 1 makes setenv replace a value that is already there. The object keeps the pointer and not
  // a copy, so the name has to outlive it; the string literals used here do.
  Env(const char* name, const char* value) : name(name) { ::setenv(name, value, 1); }
  // Removes the variable. A value it had before the object was made is not put back, so the names
  // should be ones that nothing else uses.
  ~Env() { ::unsetenv(name); }
  const char* name;
};

using BuildTest = Workspace;

// Fixes the order of a build's steps: the output folder is cleared, then the includes are copied,
// then the pages are compiled. Other tests rely on it, such as the one where a page replaces an
// include of the same name.
TEST_F(BuildTest, MessagesOfATwoPageBuildInOrder) {
  auto lines = Build({{"pages/a.html", "[CONTENT]a[/CONTENT]"},
                      {"pages/b.html", "[CONTENT]b[/CONTENT]"},
                      {"templates/base.tmpl", "[CONTENT]"},
                      {"includes/x.css", "x"}});
  // An ASSERT, because the lines are indexed up to 9 below. The count also shows that the build
  // logs nothing more than these lines.
  ASSERT_EQ(lines.size(), 10u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "INFO: Running Compiler...");
  EXPECT_EQ(lines[1], "INFO: Clearing dist/ folder...");
  EXPECT_EQ(lines[2], "INFO: Copying include files...");
  EXPECT_EQ(lines[3], "INFO: Creating Page Workers...");
  EXPECT_EQ(lines[4], "INFO: Number of Workers: 1");
  EXPECT_EQ(lines[5], "INFO: Dispatching jobs...");
  EXPECT_EQ(lines[6], "INFO: Scanning Dir: pages/");
  // Compared by their start, since the time taken follows. The order of a before b is certain
  // because there is one worker.
  EXPECT_EQ(lines[7].rfind("INFO: Compiled: pages/a.html in ", 0), 0u);
  EXPECT_EQ(lines[8].rfind("INFO: Compiled: pages/b.html in ", 0), 0u);
  EXPECT_EQ(lines[9].rfind("INFO: Complete: Execution Time ", 0), 0u);
  EXPECT_EQ(Out("a.html"), "a");
  EXPECT_EQ(Out("x.css"), "x");
}

TEST_F(BuildTest, WalkIsDepthFirstInByteOrderAndSkipsOtherFiles) {
  // In byte order upper case comes before lower case: B.html, INDEX.HTML, b, c.html, gone.html,
  // notes.txt. INDEX.HTML is here because its ending is not the lower-case .html, so it is skipped
  // like the text file.
  testsupport::WriteTree(dir_.path(), {{"pages/b/z.html", ""},
                                       {"pages/b/a/x.html", ""},
                                       {"pages/B.html", ""},
                                       {"pages/c.html", ""},
                                       {"pages/notes.txt", ""},
                                       {"pages/INDEX.HTML", ""},
                                       {"templates/base.tmpl", ""}});
  // The link's target does not exist, but the expected error is about the link itself: it is not
  // followed.
  ASSERT_EQ(::symlink("missing-target", (dir_ / "pages/gone.html").c_str()), 0);
  auto lines = Build();
  // The dispatcher's lines follow the walk; with one worker the pages are
  // compiled in the same order, on their own thread.
  std::vector<std::string> walk, compiled;
  // Sorts the log into two lists, because lines of the dispatcher and of the worker may mix
  // differently from run to run while the order within each list stays the same. The time is cut
  // off at " in ".
  for (const auto& l : lines) {
    if (l.find("Compiled: ") != std::string::npos) compiled.push_back(l.substr(0, l.find(" in ")));
    else if (l.find("Scanning") != std::string::npos || l.find("Skipping") != std::string::npos ||
             l.find("Failed") != std::string::npos)
      walk.push_back(l);
  }
  EXPECT_EQ(walk, (std::vector<std::string>{
                      "INFO: Scanning Dir: pages/",
                      "WARN: Skipping: pages/INDEX.HTML",
                      "INFO: Scanning Dir: pages/b",
                      "INFO: Scanning Dir: pages/b/a",
                      "ERROR: Failed to read: pages/gone.html \xE2\x80\x94 open pages/gone.html: a symbolic link, not followed",
                      "WARN: Skipping: pages/notes.txt",
                  }));
  // The folder b is finished before c.html, and inside it the folder a comes before z.html, which
  // is the depth-first order.
  EXPECT_EQ(compiled, (std::vector<std::string>{"INFO: Compiled: pages/B.html", "INFO: Compiled: pages/b/a/x.html",
                                                "INFO: Compiled: pages/b/z.html", "INFO: Compiled: pages/c.html"}));
  EXPECT_TRUE(Exists(dir_ / "dist/b/a/x.html"));
}

TEST_F(BuildTest, MissingOrEmptyPagesFolder) {
  // With no pages folder nothing is built, and the site already in dist/
  // stays as it was.
  testsupport::WriteTree(dir_.path(), {{"dist/old.html", "old"}});
  // The include file is there to show that the build stops before it clears or copies anything:
  // keep.txt must not turn up in dist/.
  auto lines = Build({{"includes/keep.txt", "k"}});
  EXPECT_TRUE(Has(lines, "ERROR: Unable to read the pages folder \"pages/\": No such file or directory"));
  EXPECT_EQ(lines.back().rfind("INFO: Complete: Execution Time ", 0), 0u);
  EXPECT_EQ(Out("old.html"), "old");
  EXPECT_FALSE(Exists(dir_ / "dist/keep.txt"));

  // A pages folder that exists but is empty is not an error: it is scanned once, nothing is
  // compiled and no error is logged.
  ASSERT_EQ(::mkdir((dir_ / "pages").c_str(), 0755), 0);
  lines = Build();
  EXPECT_EQ(Count(lines, "INFO: Scanning Dir: "), 1u);
  EXPECT_EQ(Count(lines, "INFO: Compiled: "), 0u);
  EXPECT_EQ(Count(lines, "ERROR: "), 0u);
}

TEST_F(BuildTest, OutputFolderIsEmptiedAndPagesReplaceIncludes) {
  // The old index.html is longer than the new one on purpose: writing over it without cutting it
  // to length would leave the old tail. The include of the same name checks that the page, written
  // later, wins.
  testsupport::WriteTree(dir_.path(), {{"dist/stale.html", "old"},
                                       {"dist/index.html", "a much longer old text than the new one"},
                                       {"includes/index.html", "include"},
                                       {"includes/css/a.css", "css"},
                                       {"pages/index.html", "[CONTENT]new[/CONTENT]"},
                                       {"templates/base.tmpl", "[CONTENT]"}});
  Build();
  EXPECT_FALSE(Exists(dir_ / "dist/stale.html"));
  EXPECT_EQ(Out("index.html"), "new");
  EXPECT_EQ(Out("css/a.css"), "css");
}

TEST_F(BuildTest, MissingIncludeFolderAndMissingTemplate) {
  // Neither an include folder nor a template exists here. Both are reported and the build still
  // goes on to write the page.
  auto lines = Build({{"pages/sub/p.html", "[CONTENT]x[/CONTENT]"}});
  EXPECT_TRUE(Has(lines, "ERROR: Unable to Copy Includes: lstat includes/: No such file or directory"));
  EXPECT_TRUE(Has(lines, "WARN: Unable to Load Template: templates/base.tmpl"));
  EXPECT_TRUE(Has(lines, "WARN: Unable to render page: Path: sub/p.html"));
  // The page's folder is made on the way, and the empty template gives an empty file.
  EXPECT_EQ(Out("sub/p.html"), "");
}

TEST_F(BuildTest, OutputFailuresAreLoggedAndTheBuildGoesOn) {
  // A folder of the includes stands where a page's output file would go.
  auto lines = Build({{"includes/a.html/keep", ""},
                      {"pages/a.html", "[CONTENT]a[/CONTENT]"},
                      {"pages/b.html", "[CONTENT]b[/CONTENT]"},
                      {"templates/base.tmpl", "[CONTENT]"}});
  EXPECT_TRUE(Has(lines, "ERROR: Unable to render page: open dist/a.html: Is a directory"));
  EXPECT_EQ(Out("b.html"), "b");
  // Both pages get their "Compiled" line, the one that could not be written too, so that line
  // alone is no sign that an output file exists.
  EXPECT_EQ(Count(lines, "INFO: Compiled: "), 2u);

  // An output folder that cannot be made: every step reports and the build ends.
  testsupport::WriteFile(dir_.path(), "file", "x");
  // A plain file now stands where the output folder should be, so making the folder fails at each
  // step that tries it. The pages from the first build are still in the workspace, which gives the
  // two page errors expected below.
  constants::DirDist = "file/";
  lines = Build();
  EXPECT_TRUE(Has(lines, "ERROR: Unable to Clear Dist Dir: mkdir file: Not a directory"));
  EXPECT_TRUE(Has(lines, "ERROR: Unable to Copy Includes: mkdir file: Not a directory"));
  EXPECT_EQ(Count(lines, "ERROR: Unable to render page: mkdir file: Not a directory"), 2u);
  EXPECT_EQ(lines.back().rfind("INFO: Complete: Execution Time ", 0), 0u);
}

// One page rendered through one template and the widgets of the workspace.
struct RenderCase {
  // Becomes part of the test's name, so it must consist of letters, digits and underscores and
  // differ from the other rows' names.
  const char* name;
  Files files;      // besides the page
  const char* page; // pages/p.html
  const char* want; // dist/p.html
};

// Adds the parameter to the workspace fixture through WithParamInterface, which is GoogleTest's
// way for a class whose base is already a test fixture.
class RenderTest : public Workspace, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RenderTest, Renders) {
  const RenderCase& c = GetParam();
  // "title" and "only" are in both maps with different values, so the output tells which map was
  // asked first. "gonly" is in the globals alone and shows the fallback, and "dw" holds markup,
  // for a widget that comes from the defaults.
  constants::Defaults = {{"title", "DefTitle"}, {"only", "def"}, {"dw", "<i>[CONTENT]</i>"}};
  constants::Globals = {{"title", "GlobTitle"}, {"only", "glob"}, {"gonly", "g"}, {"url", "https://u/"}};
  // The three variables last until the end of the test body, so they are set while Build runs. The
  // first is set but empty, which is not the same as unset.
  Env empty("TAMBLO_TEST_EMPTY", "");
  Env full("TAMBLO_TEST_FULL", "env");
  Env widget("TAMBLO_TEST_W", "<em>[CONTENT]</em>");
  // The parameter is const, so the page is added to a copy of the row's files.
  Files files = c.files;
  files["pages/p.html"] = c.page;
  auto lines = Build(files);
  EXPECT_EQ(Out("p.html"), c.want) << ::testing::PrintToString(lines);
}

// PlaceholderOrder, traced: [TITLE] and [ONLY] are in the defaults and give DefTitle and def,
// [GONLY] falls through to the globals and gives g, and [NONE] is nowhere and becomes empty, hence
// "DefTitle/def/g//.". In the environment row the variable that is set but empty still beats the
// page's value, while the lower-case name misses the environment and gets "page". In
// HeaderReplacesVariables the header takes the place of the page's variables, so [FILE_PATH] turns
// empty.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RenderTest,
    ::testing::Values(
        RenderCase{"NoShortcodesGetsFilePath", {{"templates/base.tmpl", "<[FILE_PATH]>"}}, "just text",
                   "<p.html>"},
        RenderCase{"HeaderReplacesVariables",
                   {{"templates/base.tmpl", "[TITLE]|[FILE_PATH]|[Title]"}},
                   "[HEAD title=\"T\"/]", "T||T"},
        RenderCase{"HeaderChoosesTemplate",
                   {{"templates/base.tmpl", "base"}, {"templates/post.tmpl", "post"}},
                   "[HEAD TEMPLATE=\"post\"/]", "post"},
        RenderCase{"EmptyTemplateNameDoesNotFallBack",
                   {{"templates/base.tmpl", "base"}, {"templates/.tmpl", "empty name"}},
                   "[HEAD template=\"\"/]", "empty name"},
        RenderCase{"LowerCaseHeadIsNotTheHeader",
                   {{"templates/base.tmpl", "[FILE_PATH]"}, {"templates/post.tmpl", "post"}},
                   "[head template=\"post\"/]", "p.html"},
        RenderCase{"PlaceholderOrder",
                   {{"templates/base.tmpl", "[TITLE]/[ONLY]/[GONLY]/[NONE]/[CONTENT]."}},
                   "[CONTENT][/CONTENT]", "DefTitle/def/g//."},
        RenderCase{"BlockBeatsVariableEmptyVariableWins",
                   {{"templates/base.tmpl", "[TITLE]-[MOOD]"}},
                   "[HEAD title=\"var\" mood=\"\"/][TITLE]block[/TITLE]", "block-"},
        RenderCase{"EnvironmentFirstEmptyCounts",
                   {{"templates/base.tmpl", "[TAMBLO_TEST_EMPTY]|[TAMBLO_TEST_FULL]|[tamblo_test_full]"}},
                   "[HEAD tamblo_test_empty=\"page\" tamblo_test_full=\"page\"/]", "|env|page"},
        RenderCase{"WidgetFromFileWithCallValues",
                   {{"templates/base.tmpl", "[CONTENT]"},
                    {"widgets/button.tmpl", "<a href=\"[URL][LINK]\">[CONTENT]</a>"}},
                   "[CONTENT]go [BUTTON link=\"#\"]My Link[/BUTTON]![/CONTENT]",
                   "go <a href=\"https://u/#\">My Link</a>!"},
        RenderCase{"WidgetUnderscoresAreFolders",
                   {{"templates/base.tmpl", "[CONTENT]"}, {"widgets/nav/sidebar.tmpl", "<nav/>"}},
                   "[CONTENT][NAV_SIDEBAR/][/CONTENT]", "<nav/>"},
        RenderCase{"WidgetFileNameIsLowerCase",
                   {{"templates/base.tmpl", "[CONTENT]"}, {"widgets/BUTTON.tmpl", "upper"}},
                   "[CONTENT]a[BUTTON/]b[/CONTENT]", "ab"},
        RenderCase{"WidgetSourcesEnvDefaultsGlobalsVariable",
                   {{"templates/base.tmpl", "[CONTENT]"}, {"widgets/url.tmpl", "file"}},
                   "[CONTENT][TAMBLO_TEST_W]e[/TAMBLO_TEST_W][DW]d[/DW][URL/][FILE_PATH/][/CONTENT]",
                   "<em>e</em><i>d</i>https://u/p.html"},
        RenderCase{"NestedWidgetsExpandInsideOut",
                   {{"templates/base.tmpl", "[CONTENT]"},
                    {"widgets/outer.tmpl", "<o>[CONTENT]</o>"},
                    {"widgets/inner.tmpl", "<i>[CONTENT]</i>"}},
                   "[CONTENT][OUTER]a[INNER]b[/INNER]c[/OUTER][/CONTENT]", "<o>a<i>b</i>c</o>"},
        RenderCase{"EmptyCallContentFallsBackToAttribute",
                   {{"templates/base.tmpl", "[CONTENT]"}, {"widgets/w.tmpl", "([CONTENT])"}},
                   "[CONTENT][W content=\"attr\"/][W][/W][/CONTENT]", "(attr)()"},
        RenderCase{"UpperCaseBlockFoundLowerCase",
                   {{"templates/base.tmpl", "[content]"}, {"widgets/w.tmpl", "w"}},
                   "[CONTENT]x[W/][/CONTENT]", "xw"}),
    [](const ::testing::TestParamInfo<RenderCase>& i) { return std::string(i.param.name); });

TEST_F(BuildTest, MissingAndEmptyWidgets) {
  auto lines = Build({{"templates/base.tmpl", "[CONTENT]"},
                      {"widgets/empty.tmpl", ""},
                      {"pages/p.html", "[CONTENT]a[GONE/]b\n [GONE/]c[EMPTY/][/CONTENT]"}});
  // A widget that cannot be rendered leaves nothing behind, and the text around it stays as it
  // was, the line break included.
  EXPECT_EQ(Out("p.html"), "ab\n c");
  EXPECT_EQ(Count(lines, "WARN: Unable to locate widget [gone]..."), 2u);
  EXPECT_TRUE(Has(lines, "ERROR: Unable to render widget: [GONE] pages/p.html - line 1, char 12"));
  EXPECT_TRUE(Has(lines, "ERROR: Unable to render widget: [GONE] pages/p.html - line 2, char 4"));
  // An empty widget file is found, so there is no "Unable to locate" warning for it, but it still
  // counts as a widget that could not be rendered.
  EXPECT_EQ(Count(lines, "ERROR: Unable to render widget: [EMPTY]"), 1u);
  EXPECT_EQ(Count(lines, "WARN: Unable to locate widget [empty]"), 0u);
}

// The second build sees new files on disk and must still use the old text, which shows that
// templates and widgets outlive a single build in the same process.
TEST_F(BuildTest, CachesHoldUntilFlushed) {
  Build({{"templates/base.tmpl", "v1 [CONTENT]"}, {"widgets/w.tmpl", "w1"}, {"pages/p.html", "[CONTENT][W/][/CONTENT]"}});
  EXPECT_EQ(Out("p.html"), "v1 w1");
  testsupport::WriteTree(dir_.path(), {{"templates/base.tmpl", "v2 [CONTENT]"}, {"widgets/w.tmpl", "w2"}});
  Build();
  EXPECT_EQ(Out("p.html"), "v1 w1");
  {
    LogCapture log(5);
    // Both caches have to be flushed for the new output: the template gives "v2" and the widget
    // "w2". The messages are expected in the order of the calls.
    compiler::FlushWidgetCache();
    compiler::FlushTemplateCache();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"INFO: Widget cache flushed", "INFO: Template cache flushed"}));
  }
  Build();
  EXPECT_EQ(Out("p.html"), "v2 w2");
}

TEST_F(BuildTest, FailedTemplateLoadIsNotCached) {
  LogCapture log(5);
  compiler::Template t;
  compiler::Problems problems;
  // The same name is asked for twice on purpose. The two warnings counted below show that the
  // second call tried the file again and was not answered from a remembered failure.
  EXPECT_FALSE(compiler::GetTemplate(constants::kNoSections, "nope", t, &problems).ok());
  EXPECT_FALSE(compiler::GetTemplate(constants::kNoSections, "nope", t, &problems).ok());
  // The failures are gathered in problems and are logged by this call, so it has to come before
  // the count.
  compiler::TellProblems(problems);
  EXPECT_EQ(Count(log.Lines(), "WARN: Unable to Load Template: templates/nope.tmpl"), 2u);
}

TEST_F(BuildTest, ManyWorkersCompileEachPageOnce) {
  constants::NumPageWorkers = 4;
  Files files = {{"templates/base.tmpl", "[CONTENT]"}, {"widgets/w.tmpl", "<[CONTENT]>"}};
  // Spreads ten pages over the folders d0, d1 and d2: page 7 becomes pages/d1/p7.html and must
  // come out as "<7>". As the texts differ, a page that got another's content would be noticed.
  for (int i = 0; i < 10; ++i)
    files["pages/d" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".html"] =
        "[CONTENT][W]" + std::to_string(i) + "[/W][/CONTENT]";
  auto lines = Build(files);
  EXPECT_TRUE(Has(lines, "INFO: Number of Workers: 4"));
  // Exactly ten lines, so no page was taken by two workers and none was left out. Their order is
  // not checked, as four workers may finish in different orders.
  EXPECT_EQ(Count(lines, "INFO: Compiled: "), 10u);
  // The closing line has to be the last one, so the build waited for its workers before it
  // reported.
  EXPECT_EQ(lines.back().rfind("INFO: Complete: Execution Time ", 0), 0u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Out("d" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".html"), "<" + std::to_string(i) + ">");
}

TEST_F(BuildTest, WorkerCountBelowOneUsesHardwareThreads) {
  // hardware_concurrency may return 0 when the number is not known, so the expected count is held
  // to at least 1.
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  // Zero and a negative number are treated alike. The log gives the chosen number of workers even
  // though there is a single page to build.
  for (int n : {0, -3}) {
    constants::NumPageWorkers = n;
    auto lines = Build({{"templates/base.tmpl", "[CONTENT]"}, {"pages/a.html", "[CONTENT]a[/CONTENT]"}});
    EXPECT_TRUE(Has(lines, "INFO: Number of Workers: " + std::to_string(hw)));
    EXPECT_EQ(Out("a.html"), "a");
  }
}

TEST_F(BuildTest, ConcurrentRunsDoNotInterleave) {
  testsupport::WriteTree(dir_.path(), {{"templates/base.tmpl", "[CONTENT]"}, {"pages/a.html", "[CONTENT]a[/CONTENT]"}});
  LogCapture log(5);
  // Two builds in one process at the same time. Which of them goes first is left open; the checks
  // hold for both orders.
  std::thread other([] { compiler::Run(constants::kNoSections); });
  compiler::Run(constants::kNoSections);
  other.join();
  auto lines = log.Lines();
  // An ASSERT, so that the search for the first "Complete" line and the look at the line after it
  // run on a log with two builds in it.
  ASSERT_EQ(Count(lines, "INFO: Running Compiler..."), 2u);
  // The second build starts only after the first has completed.
  size_t complete = 0;
  while (lines[complete].rfind("INFO: Complete:", 0) != 0) ++complete;
  EXPECT_EQ(lines[complete + 1], "INFO: Running Compiler...");
  EXPECT_EQ(Out("a.html"), "a");
}

TEST_F(BuildTest, RefusesDangerousOutputFolders) {
  testsupport::WriteTree(dir_.path(), {{"pages/a.html", "[CONTENT]a[/CONTENT]"},
                                       {"templates/base.tmpl", "[CONTENT]"},
                                       {"includes/i.txt", "i"},
                                       {"logs/keep.log", "l"}});
  std::string ws = dir_.path();
  // Pairs an output folder with a word that the refusal must contain. The list covers the
  // workspace written in three ways, folders above it, source folders and folders inside them, and
  // "templates/../pages", which is recognised only once the ".." is resolved.
  const std::pair<std::string, std::string> cases[] = {
      {"", "workspace"},          {"./", "workspace"},         {ws + "/", "workspace"},
      {"/", "root"},              {"../", "contains the workspace"},
      {"pages/", "pages folder"}, {"pages/out/", "pages folder"}, {"templates/../pages", "pages folder"},
      {"includes/", "include"},   {"widgets/sub/", "widgets"},  {"logs/", "log folder"},
  };
  for (const auto& [dist, why] : cases) {
    SCOPED_TRACE(dist);
    constants::DirDist = dist;
    auto lines = Build();
    // Start, refusal and end are the whole log. A line about clearing, copying or scanning would
    // mean that the build had gone past the check.
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "INFO: Running Compiler...");
    EXPECT_EQ(lines[1].rfind("ERROR: Refusing to build into output folder " + dist + ": ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(why), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("INFO: Complete: Execution Time ", 0), 0u);
    // The sources must be unchanged, the folder pages/out must not have been made, and no page may
    // have been written into the workspace itself.
    EXPECT_EQ(ReadFile(dir_ / "pages/a.html"), "[CONTENT]a[/CONTENT]");
    EXPECT_EQ(ReadFile(dir_ / "logs/keep.log"), "l");
    EXPECT_FALSE(Exists(dir_ / "pages/out"));
    EXPECT_FALSE(Exists(dir_ / "a.html"));
  }
  // A sibling whose name merely starts like a source folder is fine.
  constants::DirDist = "pages-out/";
  // "pages-out/" begins with the letters of "pages" but is another folder, so a comparison of
  // plain prefixes would refuse it wrongly.
  Build();
  EXPECT_EQ(ReadFile(dir_ / "pages-out/a.html"), "a");
}

// A renderer that called itself for each level would need a million stack frames here. The test
// holds the expansion to a way of working whose depth the stack does not limit.
TEST_F(BuildTest, MillionNestedWidgetCalls) {
  const int depth = 1000000;
  std::string page = "[CONTENT]";
  // Each level adds 3 characters for the opening tag and 4 for the closing one, 7,000,020 in all
  // with the block and the x. The 8,000,032 reserved are enough to build the page without moving
  // it.
  page.reserve(depth * 8 + 32);
  for (int i = 0; i < depth; ++i) page += "[W]";
  page += "x";
  for (int i = 0; i < depth; ++i) page += "[/W]";
  page += "[/CONTENT]";
  // The widget returns its content as it is, so after a million expansions just the x is left,
  // inside the template's brackets.
  Build({{"templates/base.tmpl", "<[CONTENT]>"}, {"widgets/w.tmpl", "[CONTENT]"}, {"pages/deep.html", page}});
  EXPECT_EQ(Out("deep.html"), "<x>");
}

}  // namespace

namespace {

TEST(CompileCommand, BuildsTheWorkspaceAndLogsUnderVerbose) {
  TempDir t;
  testsupport::WriteTree(t.path(), {{"config.json", R"({"globals": {"site": "S"}, "parser": {"num_workers": 2}})"},
                                    {"pages/index.html", "[HEAD title=\"T\"/][CONTENT]c [B/][/CONTENT]"},
                                    {"templates/base.tmpl", "[TITLE] [SITE] [TAMBLO_TEST_SHELL] [CONTENT]"},
                                    {"widgets/b.tmpl", "[SITE]!"}});
  // -v brings the log to standard output, where the checks below read it. The variable is passed
  // with an empty value, so its placeholder becomes empty.
  auto r = testsupport::RunTamblo({"-v", "compile"}, t.path(), {"TAMBLO_TEST_SHELL="});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("INFO: Number of Workers: 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("INFO: Compiled: pages/index.html in "), std::string::npos);
  // Traced through the template: T, a space, S, a space, the empty variable, a space and then "c
  // S!". That is where the two spaces in a row come from.
  EXPECT_EQ(ReadFile(t / "dist/index.html"), "T S  c S!");
}

// Markup that came from a page variable is the page's own: every page says its
// own name whatever the order pages are built in and the number of workers.
TEST(CompileCommand, WidgetFromPageVariableIsNotShared) {
  // Runs with one worker, where pages follow each other on the same thread, and with four, where
  // they may overlap. Sharing an expanded [FILE_PATH/] between pages could show in either.
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    TempDir t;
    Files files{{"config.json", R"({"parser": {"num_workers": )" + std::to_string(workers) + "}}"},
                             {"templates/base.tmpl", "[CONTENT]"}};
    for (const char* name : {"a", "b", "c"})
      files[std::string("pages/") + name + ".html"] = "[CONTENT]<p>I am [FILE_PATH/]</p>[/CONTENT]";
    testsupport::WriteTree(t.path(), files);
    auto r = testsupport::RunTamblo({"compile"}, t.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // A page that printed another page's name would have received that page's expansion.
    for (const char* name : {"a", "b", "c"})
      EXPECT_EQ(ReadFile(t / ("dist/" + std::string(name) + ".html")), std::string("<p>I am ") + name + ".html</p>");
  }
}

}  // namespace

namespace {

// Runs the binary with args in cwd after the shell commands limits (ulimit).
testsupport::RunResult RunLimited(const std::string& limits, const std::vector<std::string>& args,
                                  const std::string& cwd) {
  TempDir io;
  // The limits are set in the shell and exec replaces that shell with the binary, which keeps
  // them. Paths and arguments stand in single quotes, so none of them may contain one.
  std::string cmd = "cd '" + cwd + "' && " + limits + " && exec '" TAMBLO_BINARY "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  // The redirections belong to the exec command at the end of the chain, so output of cd or ulimit
  // is not captured in these files.
  cmd += " >'" + io / "out" + "' 2>'" + io / "err" + "' </dev/null";
  int st = std::system(cmd.c_str());
  testsupport::RunResult r;
  // Turns the wait status into one number: -1 if no shell could be started, the exit code after a
  // normal end, and 128 plus the signal otherwise, so an abort by signal 6 gives 134.
  r.status = st == -1 ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = ReadFile(io / "out");
  r.err = ReadFile(io / "err");
  return r;
}

// Workers the system cannot start: those that could be started build the
// site, or the dispatching thread does when none could. The limits make every
// thread's stack 1 GB or 4 GB within 2 GB of address space. A count far above
// the ceiling is held to it, and no more workers are started than there are
// pages.
TEST(CompileCommand, WorkersTheSystemCannotStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limited address space";
#endif
  struct Case {
    const char* name;
    const char* limits;
    std::string want;  // the start of the error line
  } const cases[] = {
      {"SomeStart", "ulimit -s 1048576 && ulimit -v 2097152", "ERROR: Unable to start all page workers: building with "},
      {"NoneStarts", "ulimit -s 4194304 && ulimit -v 2097152",
       "ERROR: Unable to start any page worker: building on the dispatching thread: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    // Three pages, so at most three workers are started, whatever the number configured.
    testsupport::WriteTree(t.path(), {{"config.json", R"({"parser": {"num_workers": 1000000}})"},
                                      {"templates/base.tmpl", "<[CONTENT]>"},
                                      {"includes/i.css", "i"},
                                      {"pages/a.html", "[CONTENT]a[/CONTENT]"},
                                      {"pages/s/b.html", "[CONTENT]b[/CONTENT]"},
                                      {"pages/s/c.html", "[CONTENT]c[/CONTENT]"}});
    auto r = RunLimited(c.limits, {"-v", "compile"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    // Splits standard output into lines. Text after the last newline is dropped.
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(r.out.substr(at, nl - at));
    // The count in the log is the ceiling of four workers per hardware thread, 32 on a machine
    // with 8, and not the smaller number started for three pages.
    const int ceiling = 4 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_TRUE(Has(lines, "INFO: Number of Workers: " + std::to_string(ceiling))) << r.out;
    auto err = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Unable to start ") != std::string::npos; });
    ASSERT_NE(err, lines.end()) << r.out;
    // Compares the start of the line; the cause the system gives follows it and is not checked.
    EXPECT_EQ(err->rfind(c.want, 0), 0u) << *err;
    if (c.want.find("building with") != std::string::npos) {
      // "building with N of 3: cause", N counting the workers that run, of
      // one per page.
      int running = std::atoi(err->c_str() + c.want.size());
      // atoi starts right behind the wanted text and stops at the first character that is not a
      // digit, so "2 of 3: ..." gives 2. One or two workers are accepted, as how many fit depends
      // on the machine.
      EXPECT_GT(running, 0) << *err;
      EXPECT_LT(running, 3) << *err;
      EXPECT_NE(err->find(" of 3: "), std::string::npos) << *err;
    }
    // Whichever way the workers failed to start, all three pages are compiled, and none twice.
    EXPECT_EQ(Count(lines, "INFO: Compiled: "), 3u) << r.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("INFO: Complete: Execution Time ", 0), 0u);
    EXPECT_EQ(ReadFile(t / "dist/s/c.html"), "<c>");
  }
}

// One bad entry in the include folder costs that entry only: a named pipe and
// a symbolic link first in walk order are reported, and everything after them
// is copied.
TEST(CompileCommand, BadIncludeEntriesCostThemselvesOnly) {
  TempDir t;
  testsupport::WriteTree(t.path(), {{"templates/base.tmpl", "<[CONTENT]>"},
                                    {"pages/index.html", "[CONTENT]i[/CONTENT]"},
                                    {"includes/css/site.css", "body{}"},
                                    {"includes/favicon.ico", "ico"}});
  // The names a.fifo and b.lnk sort before css and favicon.ico, so files copied afterwards prove
  // that the copy went on. Opening a pipe for reading waits for a writer, so a copy that tried it
  // could hang.
  ASSERT_EQ(::mkfifo((t / "includes/a.fifo").c_str(), 0644), 0);
  // The target is a real file that is copied under its own name. The link is refused for being a
  // link, not for pointing nowhere.
  ASSERT_EQ(::symlink("favicon.ico", (t / "includes/b.lnk").c_str()), 0);
  auto r = testsupport::RunTamblo({"-v", "compile"}, t.path());
  // A bad include entry is logged as an error, but the exit status stays 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("ERROR: Unable to Copy Includes: CopyFS a.fifo: invalid argument"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: Unable to Copy Includes: CopyFS b.lnk: invalid argument"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(t / "dist/css/site.css"), "body{}");
  EXPECT_EQ(ReadFile(t / "dist/favicon.ico"), "ico");
  EXPECT_EQ(ReadFile(t / "dist/index.html"), "<i>");
  EXPECT_FALSE(testsupport::Exists(t / "dist/a.fifo"));
}

// A folder setting is a folder, with or without its trailing separator, and
// an absolute output folder is built where it says.
TEST(CompileCommand, FolderSettingsWithAndWithoutTheSeparator) {
  // Shared by the cases, which is why the absolute ones use site and site2: the second could
  // otherwise pass on files that the first had written.
  TempDir elsewhere;
  struct Case {
    std::string name, dist, includes, out;  // out: where index.html must be
  } const cases[] = {
      {"relative without", "public", "assets", "public/"},
      {"relative with", "public/", "assets/", "public/"},
      {"absolute without", elsewhere / "site", "assets", elsewhere / "site/"},
      {"absolute with", elsewhere / "site2/", "assets", elsewhere / "site2/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    testsupport::WriteTree(t.path(), {{"config.json", R"({"directories": {"dist": ")" + c.dist +
                                                          R"(", "include": ")" + c.includes + R"("}})"},
                                      {"templates/base.tmpl", "<[CONTENT]>"},
                                      {"pages/index.html", "[CONTENT]i[/CONTENT]"},
                                      {"assets/site.css", "body{}"}});
    auto r = testsupport::RunTamblo({"compile"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // An absolute folder is taken as it is and a relative one is looked up in the workspace. Both
    // end with a separator in the table, so the file names can be appended directly.
    std::string out = c.out.front() == '/' ? c.out : t / c.out;
    EXPECT_EQ(ReadFile(out + "index.html"), "<i>");
    EXPECT_EQ(ReadFile(out + "site.css"), "body{}");
    // Nothing was written beside the folder under a joined name.
    std::vector<std::string> stray;
    // If "public" and "index.html" were joined without a separator, a file publicindex.html would
    // appear beside the folder. The iterator does not go into subfolders, so the proper
    // public/index.html is not taken for a stray.
    for (const std::string& dir : {t.path(), elsewhere.path()})
      for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find("index.html") != std::string::npos) stray.push_back(e.path());
    EXPECT_TRUE(stray.empty()) << ::testing::PrintToString(stray);
  }
}

}  // namespace
