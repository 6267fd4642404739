// Names that reach the log and standard error from the walk of the pages
// folder and from config.json: one holding a line feed and the start of a
// log line is shown quoted on its own line, and forges none. Through the
// real binary.

#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

// Log level 5 lets info lines into the file and -v sends them to the console, so both the skipped
// file and the scanned folder are named in output that can be checked. Without them the searches
// for a forged line would pass on an empty log.
TEST(WalkNames, ScannedFoldersAndSkippedFilesCannotForgeALogLine) {
  const std::string forged = "INFO: 2027/01/01 00:00:00 forged";
  TempDir ws;
  WriteTree(ws.path(), {{"templates/base.tmpl", "[CONTENT]"},
                        {"pages/index.html", "[CONTENT]home[/CONTENT]"},
                        // Skipped: no page, and no bundles to carry it.
                        {"pages/x\n" + forged + ".txt", "not a page"},
                        // Scanned: a folder.
                        {"pages/d\n" + forged + "/page.html", "[CONTENT]in[/CONTENT]"},
                        {"config.json", R"({"parser": {"log_level": 5}})"}});
  testsupport::RunResult r = RunTamblo({"-v", "compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string log = ReadFile(ws / "logs/error_logs.log");
  // The needle begins with a real line feed, so it matches just where the forged text starts a
  // line of its own. The quoted name holds a backslash and an n before the same text and does not
  // match.
  for (const std::string* text : {&log, &r.err, &r.out}) {
    EXPECT_EQ(text->find("\n" + forged), std::string::npos) << *text;
  }
  // The closing quote and line feed in the needle show that the log line ends with the name, with
  // nothing carried over to the next.
  EXPECT_NE(log.find("Skipping: \"pages/x\\n" + forged + ".txt\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Scanning Dir: \"pages/d\\n" + forged + "\"\n"), std::string::npos) << log;
}

// The key arrives through JSON: inside the raw string the \n stays two characters, an escape that
// the config decoder turns into a line feed. An unknown key is a warning, so the build still has
// to end with status 0.
TEST(ConfigNames, AnUnknownKeyCannotForgeALogLine) {
  const std::string forged = "INFO: 2027/01/01 00:00:00 forged";
  TempDir ws;
  WriteTree(ws.path(), {{"templates/base.tmpl", "[CONTENT]"},
                        {"pages/index.html", "[CONTENT]home[/CONTENT]"},
                        {"config.json", R"({"parser": {"log_level": 5}, "site": {"x\n)" + forged + R"(": 1}})"}});
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string log = ReadFile(ws / "logs/error_logs.log");
  for (const std::string* text : {&log, &r.err, &r.out}) {
    EXPECT_EQ(text->find("\n" + forged), std::string::npos) << *text;
  }
  // Both outputs must hold the message, since the same warning goes to standard error and to the
  // log file.
  const std::string said = "warning: unknown key \"x\\n" + forged + "\" in \"site\", ignored";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_NE(log.find(said), std::string::npos) << log;
}

// A locale that is not installed is reported by name and the build goes on without it, so status 0
// is required here as well.
TEST(ConfigNames, ALocaleNameCannotForgeALogLine) {
  const std::string forged = "WARN: 2027/01/01 00:00:00 forged";
  TempDir ws;
  WriteTree(ws.path(), {{"templates/base.tmpl", "[DATE/]"},
                        {"pages/index.html", "[HEAD date=\"2024-02-29\"/][CONTENT]home[/CONTENT]"},
                        {"config.json", R"({"site": {"dates": true, "date_format": "%B", "locale": "xx\n)" + forged +
                                            R"("}})"}});
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string log = ReadFile(ws / "logs/error_logs.log");
  for (const std::string* text : {&log, &r.err, &r.out}) {
    EXPECT_EQ(text->find("\n" + forged), std::string::npos) << *text;
  }
  EXPECT_NE(r.err.find("The locale \"xx\\n" + forged + "\" is not installed"), std::string::npos) << r.err;
  // The date is still written: 2024-02-29 under "%B" gives the month name February despite the
  // unusable locale.
  EXPECT_EQ(ReadFile(ws / "dist/index.html"), "February");
}

// Here the name comes from an attribute of a page rather than from a path or the settings. Strict
// mode makes the unknown template fail the build, hence status 1 where the other tests want 0.
TEST(DiagnosticNames, ANameInAMessageCannotForgeALine) {
  const std::string forged = "ERROR: 2027/01/01 00:00:00 forged";
  TempDir ws;
  WriteTree(ws.path(), {{"templates/base.tmpl", "[CONTENT]"},
                        {"pages/index.html", "[HEAD template=\"t\n" + forged + "\"/][CONTENT]home[/CONTENT]"},
                        {"config.json", R"({"site": {"strict": true}})"}});
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  // This check does not end the test on failure, so the outputs are still searched when the status
  // is wrong.
  EXPECT_EQ(r.status, 1) << r.err;
  std::string log = ReadFile(ws / "logs/error_logs.log");
  for (const std::string* text : {&log, &r.err, &r.out}) {
    EXPECT_EQ(text->find("\n" + forged), std::string::npos) << *text;
  }
  EXPECT_NE(r.err.find("unknown template \"t\\n" + forged + "\""), std::string::npos) << r.err;
}

}  // namespace
