// A page whose path holds a line feed and the start of a log line: the
// log and standard error show the name quoted, on the one line it belongs
// to, and no forged line appears. Through the real binary.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

namespace {

TEST(HostileNames, AFileNameCannotForgeALogLine) {
  const std::string evil = "evil\nERROR: 2027/01/01 00:00:00 forged";
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    TempDir ws;
    WriteTree(ws.path(), {{"templates/base.tmpl", "[CONTENT]"},
                          // An unclosed tag, so that the strict build reports the page.
                          {"pages/" + evil + ".html", "[CONTENT][A][/CONTENT]"},
                          {"config.json", std::string(R"({"parser": {"log_level": 5}, "site": {"strict": )") +
                                              (strict ? "true" : "false") + "}}"}});
    testsupport::RunResult r = RunTamblo({"compile", "-v"}, ws.path());
    std::string log = ReadFile(ws / "logs/error_logs.log");
    for (const std::string* text : {&log, &r.err, &r.out}) {
      EXPECT_EQ(text->find("\nERROR: 2027/01/01 00:00:00 forged"), std::string::npos) << *text;
    }
    EXPECT_NE(log.find("\"pages/evil\\nERROR: 2027/01/01 00:00:00 forged.html\""), std::string::npos) << log;
  }
}

}  // namespace
