#pragma once
// Building beside the output folder: a fresh copy of the site is written into
// a staging folder next to it and the two are swapped in one atomic step, so
// that a reader of the output folder always finds a whole site, old or new,
// whichever process builds it.

#include <string>

#include "compiler/driver/run_options.h"  // BuildResult, Swap

namespace compiler {

// Whether dir is a folder with something in it.
bool HasEntries(const std::string& dir);

// The staging folder beside the output folder dist (".dist.staging" for
// "dist/"), or empty with the reason why no swap can be made there (dist is a
// link or a mount point, or has no folder beside it).
std::string StagingFolder(const std::string& dist, std::string& why);

// After a build into staging, under the build's locks: puts the new site in
// place of dist, or with keep set keeps the previous one when output failed
// and there is one, and moves what is no longer served (the old site, or the failed one)
// out of the way to a name of its own, for the caller to delete at leisure.
void SwapIn(BuildResult& r, const std::string& staging, const std::string& dist, bool keep);

}  // namespace compiler
