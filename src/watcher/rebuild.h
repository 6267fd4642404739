#pragma once
// The rebuilds of `watch`. A full rebuild writes a fresh copy of the site into
// a staging folder beside the output folder and swaps the two in one atomic
// step, so the server always reads a whole site, old or new; where that cannot
// be done it builds in place and says why, once. With incremental rebuilds on,
// the first rebuild is full and records what each page depends on, and later
// ones redo only what the changed paths reach.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "compiler/incremental.h"
#include "watcher/watcher.h"

namespace watcher {

class Rebuilder {
 public:
  explicit Rebuilder(bool incremental) : incremental_(incremental) {}
  ~Rebuilder();
  Rebuilder(const Rebuilder&) = delete;
  Rebuilder& operator=(const Rebuilder&) = delete;
  // One rebuild after changes; every failure is logged.
  void Rebuild(const Changes& changes);
  // One full rebuild.
  void Full();

  // The staging folder beside the output folder dist, or empty with the reason
  // why no swap can be made there (dist is a link or a mount point, or no
  // folder can be made beside it).
  static std::string StagingFolder(const std::string& dist, std::string& why);

 private:
  // Renames the tree at path out of the way and has the remover thread delete
  // it, so that no rebuild waits for a large tree to go.
  void discard(const std::string& path);
  void removeLoop();

  compiler::SiteGraph graph_;
  std::mutex removeMu_;
  std::condition_variable removeCv_;
  std::deque<std::string> toRemove_;
  bool closing_ = false;
  std::thread remover_;
  unsigned discarded_ = 0;
  bool incremental_;
  bool built_ = false;          // a full rebuild has recorded the pages
  std::string inPlaceReason_;   // why the last full rebuild could not swap
};

}  // namespace watcher
