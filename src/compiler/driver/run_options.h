#pragma once
// What a build is asked (BuildOptions) and what it comes to (BuildResult),
// below the runs that take them (compiler.h Run) and the parts of the driver
// that read them: the page dispatch (build.h), the site graph
// (incremental.h) and the swap of a staged build (staging.h).

#include <string>
#include <vector>

#include "constants/features.h"

namespace compiler {

// What became of a build into a staging folder.
enum class Swap {
  None,     // the build was not staged
  Swapped,  // the new site is in place
  Kept,     // output could not be written: the previous site stays in place
  Failed,   // the file system cannot swap the folders: nothing was changed
};

class LinkIndex;
class OutputPlan;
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
  // Where the build keeps its plan of the generated outputs, when it should.
  virtual OutputPlan* Outputs() { return nullptr; }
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

}  // namespace compiler
