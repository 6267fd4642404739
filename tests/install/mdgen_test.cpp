// The starter's Markdown script, run with bash and the real markdown command
// on copies of the starter documentation.

#include <gtest/gtest.h>

#include <string>

#include "helpers.h"

using installtest::EmbedSourceDir;
using installtest::Shell;
using installtest::ShellResult;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Each test gets its own temporary folder with mdgen.sh at the top and four pages in docs, so what
// one test converts is not seen by another.
class MdGen : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without the command
    // reports these tests as skipped and not as failed.
    if (Shell(t_.path(), "command -v markdown").status != 0)
      GTEST_SKIP() << "the markdown command is not installed (scripts/packages.txt lists it)";
    testsupport::WriteFile(t_.path(), "mdgen.sh", ReadFile(EmbedSourceDir() + "/mdgen.sh"));
    for (const char* f : {"index.md", "pages.md", "templates.md", "widgets.md"}) {
      testsupport::WriteFile(t_.path(), std::string("docs/") + f, ReadFile(EmbedSourceDir() + "/docs/" + f));
    }
  }
  // The arguments are pasted into a shell command, so the shell splits them. The script runs
  // inside the temporary folder, and its output holds standard error as well.
  ShellResult run(const std::string& args) { return Shell(t_.path(), "bash mdgen.sh " + args); }

  TempDir t_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(MdGen, ConvertsEveryMarkdownFileOfAFolderIntoItsHtmlFolder) {
  // Two decoys: a file of another type and a Markdown file one folder further down. Converting
  // either would add a line to the output compared below.
  testsupport::WriteFile(t_.path(), "docs/notes.txt", "not markdown");
  testsupport::WriteFile(t_.path(), "docs/deeper/skip.md", "# not converted");
  ShellResult r = run("--dir docs");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "Converted docs/index.md -> docs/html/index.html\n"
            "Converted docs/pages.md -> docs/html/pages.html\n"
            "Converted docs/templates.md -> docs/html/templates.html\n"
            "Converted docs/widgets.md -> docs/html/widgets.html\n");
  EXPECT_TRUE(has(ReadFile(t_ / "docs/html/pages.html"), "<h1>Pages</h1>"));
  EXPECT_TRUE(has(ReadFile(t_ / "docs/html/widgets.html"), "<h2>Content</h2>"));
  EXPECT_FALSE(Exists(t_ / "docs/html/notes.html"));
  EXPECT_FALSE(Exists(t_ / "docs/html/skip.html"));

  // The short option and a folder that already has its html folder.
  r = run("-d docs/");
  EXPECT_EQ(r.status, 0) << r.output;
  // The slash at the end of "docs/" must not double in the printed path.
  EXPECT_TRUE(has(r.output, "Converted docs/index.md -> docs/html/index.html\n"));
}

TEST_F(MdGen, ConvertsOneFileBesideItselfAheadOfAFolder) {
  // Both options are given, the folder first, yet only the file is converted: its page lands
  // beside the source and docs/html is not made.
  ShellResult r = run("-d docs -f docs/templates.md");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "Converted docs/templates.md -> docs/templates.html\n");
  EXPECT_TRUE(has(ReadFile(t_ / "docs/templates.html"), "<h1>Templates</h1>"));
  EXPECT_FALSE(Exists(t_ / "docs/html"));
  // The form the usage banner shows is taken too.
  r = run("--file=docs/index.md");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Exists(t_ / "docs/index.html"));
}

TEST_F(MdGen, ReportsMissingInputsUsageAndUnknownArguments) {
  // The text file makes the folder exist, so "-d empty" tests a folder without Markdown and not a
  // missing one.
  testsupport::WriteFile(t_.path(), "empty/readme.txt", "no markdown here");
  struct Case {
    const char* name;
    const char* args;
    int status;
    const char* first;  // the first line printed
  } cases[] = {
      {"missing folder", "--dir nowhere", 1, "Directory not found: nowhere"},
      {"missing file", "--file nowhere.md", 1, "File not found: nowhere.md"},
      {"folder without markdown", "-d empty", 0, "No .md files found in empty"},
      {"help", "--help", 1, "Usage: bash mdgen.sh [OPTIONS]"},
      {"short help", "-h", 1, "Usage: bash mdgen.sh [OPTIONS]"},
      {"nothing to do", "", 1, "Usage: bash mdgen.sh [OPTIONS]"},
      {"the current folder alone", "-d .", 1, "Usage: bash mdgen.sh [OPTIONS]"},
      {"unknown argument", "--verbose", 1, "Unknown parameter: --verbose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    // Only the first line is compared. If the output has no newline, find gives npos and substr
    // takes all of it.
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.first) << r.output;
  }
  // The loop looked at first lines only; this run checks that an unknown argument also gets the
  // list of options.
  ShellResult r = run("-x");
  EXPECT_TRUE(has(r.output, "--dir=DIRECTORY"));
  EXPECT_TRUE(has(r.output, "--file=FILE"));
  EXPECT_TRUE(has(r.output, "--install"));
  // The "-d empty" case above ran in this same folder and must not have left an html folder
  // behind.
  EXPECT_FALSE(Exists(t_ / "empty/html"));
}

TEST_F(MdGen, MissingOrFailingMarkdownCommandIsNotReportedAsConverted) {
  // A markdown command that fails stands in for the real one.
  testsupport::WriteFile(t_.path(), "bin/markdown", "#!/bin/sh\necho broken >&2\nexit 3\n");
  // Without the execute bit the search through PATH would pass over this script and could find the
  // real command.
  ASSERT_EQ(Shell(t_.path(), "chmod +x bin/markdown").status, 0);
  // Putting bin in front makes the failing command win while bash and the other tools are still
  // found. PWD is the temporary folder, since Shell changes into it first.
  ShellResult r = Shell(t_.path(), "PATH=\"$PWD/bin:$PATH\" bash mdgen.sh -f docs/index.md");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(has(r.output, "Converted"));
  EXPECT_TRUE(has(r.output, "Failed to convert docs/index.md"));
  // A failed conversion must not leave an empty or partial page.
  EXPECT_FALSE(Exists(t_ / "docs/index.html"));

  // No markdown command at all: said so, nothing converted.
  r = Shell(t_.path(), "PATH=\"$PWD/nobin\" /bin/bash mdgen.sh -f docs/index.md");
  // The folder nobin is never made, so PATH leads to no command at all. Bash is therefore started
  // by its full path, and the exact output shows that the script reaches its message without a
  // complaint about some other command.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "The markdown command is not installed: run again with --install.\n");
}
