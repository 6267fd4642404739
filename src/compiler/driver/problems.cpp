#include "compiler/driver/problems.h"

#include <mutex>

#include "logger/logger.h"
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

}  // namespace compiler
