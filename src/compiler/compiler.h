#pragma once
// The build: empties the output folder, copies the includes and compiles every
// page of the pages folder with the page worker pool.

#include <string>

namespace compiler {

struct BuildOptions {
  std::string outDir;        // the folder written; empty: the DirDist setting
  bool flushCaches = false;  // empty the template and widget caches first (the watcher's rebuilds)
};

// One full build into DirDist, as `compile` runs it; every failure is logged.
// Calls from several threads are serialised: a build waits for the one under
// way to end.
void Run();
// A build as opts asks: the caches are flushed (when asked) and the build made
// under the same lock, so no other build comes between. The log names the
// DirDist setting whatever folder is written.
void Run(const BuildOptions& opts);

}  // namespace compiler
