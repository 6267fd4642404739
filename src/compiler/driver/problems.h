#pragma once
// The build stage's telling of the problems its units return: each on
// standard error and in the log at its level, counted by the build's summary.

#include "compiler/markup/diagnostics.h"
#include "constants/features.h"

namespace compiler {

// Tells every problem of list in order and empties it.
void TellProblems(Problems& list);

// A Markdown page at path beside the HTML page other that makes the same
// output: a counted error in a strict build (tally), else the log's error
// and a warning on standard error. The page is not built.
void ReportClash(const constants::Features& f, const std::string& path, const std::string& other, BuildTally* tally);

}  // namespace compiler
