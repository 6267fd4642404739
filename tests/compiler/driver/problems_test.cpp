#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/driver/problems.h"
#include "logger/logger.h"
#include "support/support.h"
#include "util/result.h"

namespace {

struct Told {
  std::vector<std::string> lines;
  int errors = 0;
  int warnings = 0;
};

// A problem added to a list and told by the build stage leaves the log the
// line, and the summary the count, that logging it where it was found left:
// the same text (a name with a control byte quoted as the log quotes its
// arguments, not the whole line), the same level, counted once.
TEST(TellProblems, TellsAsTheLogWouldHaveLoggedIt) {
  const std::string name = "pages/a\nb.html";
  const util::Status e = util::Status::Op("open", name, "No such file or directory");
  auto run = [](auto&& report) {
    testsupport::LogCapture log;
    Told t;
    {
      logger::BuildScope scope(false);
      report();
      t.errors = scope.Errors();
      t.warnings = scope.Warnings();
    }
    t.lines = log.Lines();
    return t;
  };
  Told direct = run([&] {
    logger::Errorf("Unable to render page: %s: %s", name, "the template name leaves the templates folder");
    logger::Warningf("Unable to locate widget [%s]...\n", "card");
    logger::ErrorErr("Unable to write feed.xml", e);
    logger::ErrorErr("Unable to Load Template: ", e);
    logger::LogShown(logger::LevelWarning, logger::Format("%s:%d:%d: %s", {name, 3, 7, "not a date"}));
  });
  Told told = run([&] {
    compiler::Problems p;
    p.Errorf("Unable to render page: %s: %s", name, "the template name leaves the templates folder");
    p.Warningf("Unable to locate widget [%s]...\n", "card");
    p.ErrorErr("Unable to write feed.xml", e);
    p.ErrorErr("Unable to Load Template: ", e);
    p.Shownf(compiler::Severity::Warning, "pages/a.html:3:7: warning: not a date", "%s:%d:%d: %s", name, 3, 7,
             "not a date");
    p.Terminal("shown on standard error only");
    compiler::TellProblems(p);
    EXPECT_TRUE(p.Empty());
  });
  EXPECT_EQ(told.lines, direct.lines);
  EXPECT_EQ(told.errors, 3);
  EXPECT_EQ(told.warnings, 2);
  EXPECT_EQ(told.errors, direct.errors);
  EXPECT_EQ(told.warnings, direct.warnings);
}

}  // namespace
