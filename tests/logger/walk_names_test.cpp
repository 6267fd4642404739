// The walk of the pages folder names every folder it scans and every file it
// skips: a name holding a line feed and the start of a log line is shown
// quoted on its own line, and forges none. Through the real binary.

#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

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
  for (const std::string* text : {&log, &r.err, &r.out}) {
    EXPECT_EQ(text->find("\n" + forged), std::string::npos) << *text;
  }
  EXPECT_NE(log.find("Skipping: \"pages/x\\n" + forged + ".txt\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Scanning Dir: \"pages/d\\n" + forged + "\"\n"), std::string::npos) << log;
}

}  // namespace
