#include "compiler/driver/problems.h"

#include <mutex>

#include "compiler/markup/sources.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/quote.h"
#include "util/fs.h"

namespace compiler {

namespace {
std::mutex terminalMu;  // one problem's lines stay together
}  // namespace

void TellProblems(Problems& list) {
  for (const Problems::Entry& e : list.List()) {
    int level = e.severity == Severity::Error ? logger::LevelError : logger::LevelWarning;
    if (e.kind != Problems::Kind::Logged) {
      {
        std::lock_guard lock(terminalMu);
        (void)util::WriteAll(2, e.terminal + "\n", "stderr");
      }
      if (e.kind == Problems::Kind::Shown) logger::LogShown(level, e.text, e.count);
      continue;
    }
    // The text is formatted already: logged as it is, as the log's own
    // formatting would have made it.
    if (logger::HasInstance()) logger::Log(level, e.text, {});
    else logger::Fallback(e.text);
  }
  list.Clear();
}

void ReportClash(const constants::Features& f, const std::string& path, const std::string& other, BuildTally* tally) {
  std::string rel = OutputName(f, path);
  if (rel.starts_with(constants::DirPages)) rel.erase(0, constants::DirPages.size());
  Diagnostic d;
  d.file = path;
  d.severity = tally ? Severity::Error : Severity::Warning;
  d.message = util::QuoteControl(other) + " makes the same page, " + util::QuoteControl(constants::DirDist + rel) +
              ": " + util::QuoteControl(path) + " is not built";
  if (!tally) {
    // The log's line, as a build without the check has it; the terminal has
    // the warning, counted as one.
    (void)util::WriteAll(2, d.Text() + "\n", "stderr");
    logger::LogShown(logger::LevelError, ClashText(f, path, other), 0);
    logger::CountUnshown(0, 1);
    return;
  }
  Report(d, tally);
}

}  // namespace compiler
