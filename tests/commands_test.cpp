// The command line answers a person at a terminal: help, the version, a
// mistyped command word, a switch in the wrong place, a folder with no site,
// and what install and new wrote.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>

#include "support/support.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kCommandList[] = "Commands:\n  compile ";
const char kNoSite[] = "no pages folder here: run \"tamblo install\" to start a site\n";

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

// In an empty folder: what each command line says, and that none of them
// leaves a log folder behind.
TEST(CommandLine, AnswersInAFolderWithNoSite) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;     // exact
    std::string errHas;  // the start of standard error
    std::vector<std::string> errAlso;
  } cases[] = {
      {{"--help"},
       0,
       "",
       std::string("Usage of ") + TAMBLO_BINARY + ":\n",
       {"  -memory\n", "\nUsage: tamblo [switches] [command]\n", kCommandList, "  watch     ", "  install   ",
        "  new       ", "  version   ", "man tamblo"}},
      {{"-h", "compile"}, 0, "", std::string("Usage of ") + TAMBLO_BINARY + ":\n", {kCommandList}},
      {{"--version"}, 0, "Current Tamblo Version: 1.1.0\n", "", {}},
      {{"-version", "compile"}, 0, "Current Tamblo Version: 1.1.0\n", "", {}},
      {{"build"}, 2, "", "unknown command \"build\": did you mean \"compile\"?\nCommands:\n", {"  version   "}},
      {{"serve"}, 2, "", "unknown command \"serve\": did you mean \"watch\"?\nCommands:\n", {}},
      {{"Compile"}, 2, "", "unknown command \"Compile\": did you mean \"compile\"?\nCommands:\n", {}},
      {{"-v", "instal"}, 2, "", "unknown command \"instal\": did you mean \"install\"?\nCommands:\n", {}},
      {{"versoin", "compile"}, 2, "", "unknown command \"versoin\": did you mean \"version\"?\nCommands:\n", {}},
      {{"zebra"}, 2, "", "unknown command \"zebra\"\nCommands:\n", {}},
      {{"help"}, 2, "", "unknown command \"help\": did you mean \"--help\"?\nCommands:\n", {}},
      {{"new", "blog/post.md"}, 1, "", kNoSite, {}},
      {{"compile"}, 1, "", kNoSite, {}},
      {{}, 1, "", kNoSite, {}},
      {{"compile", "-v"}, 1, "", "-v after the command word is ignored: write tamblo -v compile\n", {kNoSite}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(no words)") : c.args[0]);
    TempDir t;
    auto r = RunTamblo(c.args, t.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.rfind(c.errHas, 0), 0u) << r.err;
    for (const std::string& w : c.errAlso) EXPECT_TRUE(has(r.err, w)) << "missing: " << w << "\n" << r.err;
    EXPECT_FALSE(Exists(t / "logs"));
    EXPECT_FALSE(Exists(t / "dist"));
  }
}

// install says what it wrote and what comes next; a second one says that a
// workspace is here and leaves it alone.
TEST(CommandLine, InstallSaysWhatItWroteAndWhatItLeftAlone) {
  TempDir t;
  auto first = RunTamblo({"install"}, t.path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(std::regex_search(first.out, std::regex("^Wrote the starter site: \\d+ files\n  config.json\n")))
      << first.out;
  for (const char* f : {"  pages/index.html\n", "  templates/base.tmpl\n", "  includes/css/styles.css\n"})
    EXPECT_TRUE(has(first.out, f)) << f;
  EXPECT_TRUE(has(first.out, "\nNext: run \"tamblo watch\" and open http://localhost:8080/")) << first.out;

  testsupport::WriteFile(t.path(), "pages/index.html", "[CONTENT]mine[/CONTENT]");
  auto second = RunTamblo({"install"}, t.path());
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(
      std::regex_match(second.out, std::regex("A workspace is here already: install wrote nothing and left "
                                              "alone the \\d+ starter files that are here, config.json first\n")))
      << second.out;
  EXPECT_EQ(ReadFile(t / "pages/index.html"), "[CONTENT]mine[/CONTENT]");
}

// A switch after the command word is ignored with a warning, and the command
// runs as before; a site whose pages folder is gone, or cannot be read, is
// not built, and the site in dist/ stays.
TEST(CommandLine, CompileWarnsOfLateSwitchesAndKeepsDistWithoutPages) {
  TempDir t;
  ASSERT_EQ(RunTamblo({"install"}, t.path()).status, 0);
  auto late = RunTamblo({"compile", "-v", "--memory"}, t.path());
  EXPECT_EQ(late.status, 0) << late.err;
  EXPECT_EQ(late.out, "");  // no verbose echo, no memory report
  EXPECT_EQ(late.err.rfind("-v after the command word is ignored: write tamblo -v compile\n"
                           "--memory after the command word is ignored: write tamblo --memory compile\n",
                           0),
            0u)
      << late.err;
  const std::string built = ReadFile(t / "dist/index.html");
  ASSERT_NE(built, "<missing>");

  ASSERT_EQ(std::rename((t / "pages").c_str(), (t / "x").c_str()), 0);
  auto gone = RunTamblo({"compile"}, t.path());
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "Unable to read the pages folder \"pages/\": No such file or directory\n");
  EXPECT_EQ(ReadFile(t / "dist/index.html"), built);
  EXPECT_TRUE(has(ReadFile(t / "logs/error_logs.log"), "ERROR: "));

  // A file where the folder should be cannot be opened as one.
  testsupport::WriteFile(t.path(), "pages", "not a folder");
  auto file = RunTamblo({"compile"}, t.path());
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "Unable to read the pages folder \"pages/\": Not a directory\n");
  EXPECT_EQ(ReadFile(t / "dist/index.html"), built);
}

// new writes a page from its folder's archetype or the built-in one, never
// over another page, and only inside the pages folder.
TEST(CommandLine, NewWritesAPageOnce) {
  TempDir t;
  ASSERT_EQ(RunTamblo({"install"}, t.path()).status, 0);
  testsupport::WriteFile(t.path(), "archetypes/notes.md", "---\ntitle: [NEW_TITLE]\ndate: [NEW_DATE]\n---\nNotes.\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string file;  // the page written, and its text
    std::string text;
  } cases[] = {
      {{"new", "blog/my-post.md"},
       0,
       "Wrote pages/blog/my-post.md\n",
       "",
       "pages/blog/my-post.md",
       "---\ntitle: \"My post\"\ndate: @\ndraft: true\n---\n\n"},
      {{"new", "notes/day_one.md"},
       0,
       "Wrote pages/notes/day_one.md\n",
       "",
       "pages/notes/day_one.md",
       "---\ntitle: Day one\ndate: @\n---\nNotes.\n"},
      {{"new", "about.html"},
       0,
       "Wrote pages/about.html\n",
       "",
       "pages/about.html",
       "[HEAD title=\"About\" date=\"@\" draft=\"true\"/]\n\n[CONTENT]\n[/CONTENT]\n"},
      {{"new", "index.html"},
       1,
       "",
       "Unable to write a new page: pages/index.html exists: new never writes over a page\n",
       "",
       ""},
      {{"new", "../escape.md"},
       1,
       "",
       "Unable to write a new page: the page \"../escape.md\" must be a path inside pages/, as in blog/my-post.md\n",
       "",
       ""},
      {{"new", "notes.txt"},
       1,
       "",
       "Unable to write a new page: the page \"notes.txt\" must end with .md or .html\n",
       "",
       ""},
      {{"new"}, 2, "", "new needs one page name, as in: tamblo new blog/my-post.md\n", "", ""},
  };
  const std::string index = ReadFile(t / "pages/index.html");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const std::string day = today();
    auto r = RunTamblo(c.args, t.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.file.empty()) continue;
    std::string want = c.text;
    want.replace(want.find('@'), 1, day);
    EXPECT_EQ(ReadFile(t / c.file), want);
  }
  EXPECT_EQ(ReadFile(t / "pages/index.html"), index);
  EXPECT_FALSE(Exists(t / "escape.md"));
  // A config.json that cannot be decoded might name another pages folder.
  TempDir broken;
  testsupport::WriteFile(broken.path(), "config.json", "{\"directories\": {\"pages\": \"site/\"},");
  auto refused = RunTamblo({"new", "post.md"}, broken.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("Unable to load config.json: ", 0), 0u) << refused.err;
  EXPECT_FALSE(Exists(broken / "pages"));
  // The strict starter builds the new pages; the drafts stay out of dist/.
  auto build = RunTamblo({"compile"}, t.path());
  EXPECT_EQ(build.status, 0) << build.err;
  EXPECT_TRUE(has(build.err, " 0 errors, 0 warnings")) << build.err;
  EXPECT_FALSE(Exists(t / "dist/blog/my-post.html"));
  EXPECT_TRUE(has(ReadFile(t / "dist/notes/day_one.html"), "<title>Day one</title>"));
}
