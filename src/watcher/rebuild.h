#pragma once
// The rebuilds of `watch`. A full rebuild writes a fresh copy of the site into
// a staging folder beside the output folder and swaps the two in one atomic
// step, so the server always reads a whole site, old or new; where that cannot
// be done it builds in place and says why, once. With incremental rebuilds on,
// the first rebuild is full and records what each page depends on, and later
// ones redo only what the changed paths reach.

#include <limits>
#include <string>
#include <thread>

#include "compiler/driver/incremental.h"
#include "util/bounded_queue.h"
#include "watcher/watcher.h"

namespace watcher {

// Whether dir is a folder with something in it.
bool HasEntries(const std::string& dir);

// What one rebuild did.
struct RebuildOutcome {
  bool full = true;     // the whole site was built
  size_t pages = 0;     // the pages an incremental rebuild redid
  bool failed = false;  // output could not be written: a full rebuild keeps the previous site, an update the old files
  std::string missing;  // why no build was made: the sources cannot be read (failed is set too)
};

class Rebuilder {
 public:
  // Rebuilds as features say (its "watch" section's incremental, drafts);
  // SetFeatures changes them for the next rebuild, the kind of rebuild
  // aside (that takes a restart).
  explicit Rebuilder(constants::Features features)
      : features_(std::move(features)), incremental_(features_.WatchIncremental) {}
  void SetFeatures(const constants::Features& features) { features_ = features; }
  ~Rebuilder();
  Rebuilder(const Rebuilder&) = delete;
  Rebuilder& operator=(const Rebuilder&) = delete;
  // One rebuild after changes; every failure is logged.
  RebuildOutcome Rebuild(const Changes& changes);
  // One full rebuild.
  RebuildOutcome Full();
  // Removes what rebuilds of an earlier process that was cut short left
  // beside the output folder: its staging folders and old sites.
  void RemoveLeftovers();

  // The staging folder beside the output folder dist, or empty with the reason
  // why no swap can be made there (dist is a link or a mount point, or no
  // folder can be made beside it).
  static std::string StagingFolder(const std::string& dist, std::string& why);

 private:
  // Renames the tree at path out of the way and has the remover thread delete
  // it, so that no rebuild waits for a large tree to go.
  void discard(const std::string& path);
  // Has the remover thread delete the tree at gone.
  void remove(std::string gone);
  void removeLoop();

  constants::Features features_;
  compiler::SiteGraph graph_;
  // The remover is a thread of its own, never one of the pool's: it runs in
  // the idle I/O class, which a thread keeps for every task it runs later.
  // Never full: a rebuild never waits for it.
  util::BoundedQueue<std::string> toRemove_{std::numeric_limits<size_t>::max()};
  std::thread remover_;
  unsigned discarded_ = 0;
  bool incremental_;
  bool built_ = false;          // a full rebuild has recorded the pages
  std::string inPlaceReason_;   // why the last full rebuild could not swap
};

}  // namespace watcher
