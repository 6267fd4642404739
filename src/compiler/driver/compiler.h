#pragma once
// The build: empties the output folder, copies the includes and compiles every
// page of the pages folder with the page worker pool, in named stages. The
// incremental update is update.h's, the output folder's safety output.h's.

#include <functional>
#include <string>
#include <vector>

#include "compiler/driver/output.h"
#include "compiler/driver/staging.h"
#include "compiler/driver/update.h"
#include "constants/features.h"

namespace compiler {

class LinkIndex;
struct PageDeps;
class SiteGraph;
class SearchEntries;
class SiteIndex;
struct TermState;

// Told, during a build, what each page's output depends on.
class DependencyRecorder {
 public:
  virtual ~DependencyRecorder() = default;
  // path is the page file as the walk found it (pages folder included). Called
  // from the page workers, one call at a time: the build serialises them.
  virtual void Record(const std::string& path, PageDeps deps) = 0;
  // Where a strict build keeps the local links of its pages, when it should.
  virtual LinkIndex* Links() { return nullptr; }
  // Where the build keeps what its term pages were made from, when it should.
  virtual TermState* Terms() { return nullptr; }
  // Where the build keeps the entries of the search index, when it should.
  virtual SearchEntries* Search() { return nullptr; }
};

struct BuildOptions {
  std::string outDir;                  // the folder written; empty: the DirDist setting
  bool flushCaches = false;            // empty the template and widget caches first (the watcher's rebuilds)
  DependencyRecorder* deps = nullptr;  // told what every page depends on, when set
  // Draft pages are written too (watch previews them); lists, the feed and
  // the sitemap leave them out all the same.
  bool drafts = false;
  // Receives the site index the build made (with lists, the sitemap or the
  // feed on), when set: incremental rebuilds keep it up to date.
  SiteIndex* index = nullptr;
  // A strict build into a staging folder: the folder of the last good site,
  // whose file of a page with an error is carried over in its place.
  std::string previousOutDir;
  // With outDir a staging folder (staging.h): the output folder it replaces
  // once built, under the same locks, so no other build comes between.
  std::string swapInto;
  // With swapInto: a site with output that could not be written is dropped
  // and the previous one kept, when there is one (watch); otherwise it is
  // swapped in all the same, as a build in place would leave it.
  bool keepPreviousOnFailure = false;
  // The "site" and "watch" switches the build follows, as the configuration
  // loader resolved them (configLoader::ResolveFeatures); default: neither
  // section.
  constants::Features features;
};

// What a build could not do, and what it came to: the pages it rendered,
// and, kept by a strict build (SiteStrict) only, the errors and warnings it
// reported.
struct BuildResult {
  unsigned failedOutputs = 0;  // output files or folders that could not be written, made, copied or emptied
  // Why the output folder was refused (see UnsafeDistReason); nothing was
  // removed or written then. Empty when the build ran.
  std::string refused;
  // Why the pages folder cannot be read (missing, or there but not to be
  // opened); nothing was removed or written then. Empty when the build ran.
  std::string unreadableSource;
  int pages = 0;
  int errors = 0;
  int warnings = 0;
  double seconds = 0;
  // How long each stage of the build took, in the order they ran.
  struct Stage {
    const char* name;
    double seconds;
  };
  std::vector<Stage> stages;
  // A build with swapInto: what became of the swap, its errno when it
  // failed, and the folder no longer served, to delete (or empty).
  Swap swap = Swap::None;
  int swapErrno = 0;
  std::string discard;
};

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
