// The command line as users meet it: the real binary in a temporary folder.

#include <gtest/gtest.h>

#include <regex>

#include "support/support.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;

namespace {
// The usage text names the program by the path it was started with, so the expected text is built
// from the path of the binary under test.
const std::string kUsage = std::string("Usage of ") + TAMBLO_BINARY +
                           ":\n  -d\tEnable debug mode\n  -memory\n    \tDisplay memory usage\n  -v\tEnable verbose mode\n";
// A help request adds the command words and where the manual is.
const std::string kHelp =
    kUsage +
    "\nUsage: tamblo [switches] [command]\nCommands:\n"
    "  compile   build pages/ with templates/ and widgets/ into dist/ (what tamblo alone does)\n"
    "  watch     serve dist/ on the port of config.json and rebuild on every save\n"
    "  install   write a starter site into this folder; a file already here is never replaced\n"
    "  new       new PAGE: write a new page, as in tamblo new blog/my-post.md, from archetypes/blog.md\n"
    "  version   print the version\n"
    "Switches go before the command word. The manual: man tamblo (docs/tamblo.1.md in the sources).\n";
}

// A bad switch wins over a command word that follows it, as the "-v=maybe" case with "version"
// shows. A help request takes the same early way out but ends with status 0, and its text goes to
// standard error too.
TEST(Cli, SwitchErrorsExitTwoBeforeTouchingFiles) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-x"}, 2, "flag provided but not defined: -x\n" + kUsage},
      {{"-v=maybe", "version"}, 2, "invalid boolean value \"maybe\" for -v: parse error\n" + kUsage},
      {{"---v"}, 2, "bad flag syntax: ---v\n" + kUsage},
      {{"-h"}, 0, kHelp},
      {{"--help", "version"}, 0, kHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir t;
    // The settings name another log folder, so the two checks at the end cover both places:
    // neither the configured folder nor the default one may appear.
    testsupport::WriteFile(t.path(), "config.json", R"({"directories":{"logs":"mylogs/"}})");
    auto r = RunTamblo(c.args, t.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(Exists(t / "mylogs"));
    EXPECT_FALSE(Exists(t / "logs"));
  }
}

TEST(Cli, VersionPrintsAndLogsMissingConfig) {
  TempDir t;
  auto r = RunTamblo({"version"}, t.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Current Tamblo Version: 1.1.0\n");
  std::string log = ReadFile(t / "logs/error_logs.log");
  // The pattern must match the whole file, so a missing config.json leaves exactly one line in the
  // log, and the command still succeeds.
  EXPECT_TRUE(std::regex_match(
      log, std::regex("ERROR: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Unable to load config\\.json: open "
                      "config\\.json: No such file or directory\n")))
      << log;
  // The log is appended to, never truncated.
  RunTamblo({"version"}, t.path());
  std::string log2 = ReadFile(t / "logs/error_logs.log");
  // The date and time have a fixed width, so a second run adds a line of the same length and the
  // size doubles exactly.
  EXPECT_EQ(log2.size(), 2 * log.size());
}

// Command words are matched with their case, and the valid "version" after the unknown word does
// not rescue the call. The log folder must be absent because the word is checked before the logger
// opens its file.
TEST(Cli, OtherWordsAreRefusedBeforeTouchingFiles) {
  for (const char* word : {"Compile", "build", "VERSION"}) {
    TempDir t;
    auto r = RunTamblo({"-v", word, "version"}, t.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string("unknown command \"") + word + "\"", 0), 0u) << r.err;
    EXPECT_FALSE(Exists(t / "logs"));
  }
}

TEST(Cli, MemoryReportAfterCommandOnlyWithWord) {
  TempDir t;
  testsupport::WriteFile(t.path(), "config.json", "{}");
  auto r = RunTamblo({"-v", "-memory", "version"}, t.path());
  EXPECT_EQ(r.status, 0);
  // The report follows the output of the command as info lines on the console. Sizes vary from run
  // to run, so they are matched as digits, while the order of the lines and the blank one at the
  // end are fixed.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Current Tamblo Version: 1\\.1\\.0\nINFO: Alloc = \\d+ MiB\n"
                                                 "INFO: TotalAlloc = \\d+ MiB\nINFO: Sys = \\d+ MiB\n"
                                                 "INFO: NumGC = 0\n\n")))
      << r.out;
  // compile -v: the switch after the word is an ignored word.
  auto quiet = RunTamblo({"version", "-v", "-memory"}, t.path());
  EXPECT_EQ(quiet.out, "Current Tamblo Version: 1.1.0\n");
}

TEST(Cli, LogFolderThatCannotBeMadeExitsOne) {
  TempDir t;
  // A regular file stands where the parent of the log folder should be, so creating blocker/logs/
  // fails whatever rights the user has.
  testsupport::WriteFile(t.path(), "blocker", "file");
  testsupport::WriteFile(t.path(), "config.json", R"({"directories":{"logs":"blocker/logs/"}})");
  auto r = RunTamblo({"version"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // There is no log file yet to write to, so the message goes to standard error with a date but
  // without a level.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Unable to create logs directory: .*blocker.*\n")))
      << r.err;
}

TEST(Cli, LogFileThatCannotBeOpenedExitsOne) {
  TempDir t;
  // Writing a file below logs/error_logs.log makes that path a folder, which cannot be opened for
  // writing as a log.
  testsupport::WriteFile(t.path(), "logs/error_logs.log/inner", "a folder where the file should be");
  auto r = RunTamblo({"version"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to open log file: "), std::string::npos) << r.err;
}

// A config.json that is there but does not decode stops a build and watch
// with its place in the file, before anything in dist/ changes; the other
// commands say it and go on with the defaults. A missing one stays quiet.
TEST(Cli, ConfigThatDoesNotDecodeStopsTheBuild) {
  TempDir t;
  testsupport::WriteTree(t.path(),
                         {{"config.json", "{\"directories\": {\"dist\": \"public/\"},\n \"parser\": {\"num_workers\": \"2\"}}"},
                          {"templates/base.tmpl", "<p>[CONTENT]</p>"},
                          {"pages/index.html", "[CONTENT]x[/CONTENT]"},
                          {"dist/index.html", "the site as it was"}});
  // The place given is that of the wrong value, not of its key. In the second line the leading
  // space is column 1, "parser" starts at 2, the brace is at 12, "num_workers" fills 13 to 25, and
  // the string "2" starts at 28.
  const std::string said =
      "Unable to load config.json: line 2, column 28: \"parser.num_workers\" must be a whole number, not a string\n";
  for (const char* word : {"compile", "watch"}) {
    SCOPED_TRACE(word);
    testsupport::RunOptions o;
    // A watch that accepted these settings would go on serving and never return, so the time limit
    // turns that into a failed status check instead of a hanging test.
    o.launcher = "timeout 30";
    auto r = RunTamblo({word}, t.path(), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(t / "dist/index.html"), "the site as it was");
    // The dist setting stands before the faulty value in the file, and still no folder is made
    // from it.
    EXPECT_FALSE(Exists(t / "public"));
  }
  auto r = RunTamblo({"version"}, t.path());
  EXPECT_EQ(r.status, 0);
  // The same message is reused without its final line feed, because the other commands continue
  // the sentence on that line.
  EXPECT_EQ(r.err, said.substr(0, said.size() - 1) + "; using the default settings\n");

  // A million nested objects are refused at the 513th, not followed down.
  std::string deep = "{\"a\": ";
  // The objects are never closed, so the depth error has to come before the end of the text is
  // reached.
  for (int i = 0; i < 1000000; ++i) deep += "{\"a\": ";
  testsupport::WriteFile(t.path(), "config.json", deep);
  r = RunTamblo({"compile"}, t.path());
  EXPECT_EQ(r.status, 1);
  // Each level is the six characters {"a": and a space, so 512 levels take 3072 characters and the
  // brace of the 513th stands at column 3073.
  EXPECT_EQ(r.err, "Unable to load config.json: line 1, column 3073: objects and arrays are nested deeper than 512 levels\n");
  EXPECT_EQ(ReadFile(t / "dist/index.html"), "the site as it was");

  // A folder without config.json prints nothing on standard error; that case is only noted in the
  // log file.
  TempDir empty;
  EXPECT_EQ(RunTamblo({"version"}, empty.path()).err, "");
}
