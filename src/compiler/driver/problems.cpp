#include "compiler/driver/problems.h"

#include "logger/logger.h"

namespace compiler {

void TellProblems(Problems& list) {
  for (const Problems::Entry& e : list.List()) {
    int level = e.severity == Severity::Error ? logger::LevelError : logger::LevelWarning;
    // The text is formatted already: logged as it is, as the log's own
    // formatting would have made it.
    if (logger::HasInstance()) logger::Log(level, e.text, {});
    else logger::Fallback(e.text);
  }
  list.Clear();
}

}  // namespace compiler
