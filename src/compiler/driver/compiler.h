#pragma once
// The build: empties the output folder, copies the includes and compiles every
// page of the pages folder with the page worker pool, in named stages. The
// incremental update is update.h's, the output folder's safety output.h's.

#include <functional>
#include <string>
#include <vector>

#include "compiler/driver/output.h"
#include "compiler/driver/run_options.h"
#include "compiler/driver/staging.h"
#include "compiler/driver/update.h"
#include "constants/features.h"

namespace compiler {

// One full build into DirDist, as `compile` runs it: with a "site" or
// "watch" section into the staging folder beside it and swapped in (a server
// of the folder never sees it half-built), else or where no swap can be made
// there in place;
// every failure is logged. Calls from several threads are serialised: a build
// waits for the one under way to end.
BuildResult Run(const constants::Features& features);
// A build as opts asks: the caches are flushed (when asked) and the build made
// under the same lock, so no other build comes between. The log names the
// DirDist setting whatever folder is written.
BuildResult Run(const BuildOptions& opts);

// Runs f under the build's lock, so between builds: no page worker reads a
// setting meanwhile (watch reloads config.json this way).
void BetweenBuilds(const std::function<void()>& f);

}  // namespace compiler
