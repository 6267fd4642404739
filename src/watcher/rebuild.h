#pragma once
// The rebuilds of `watch`. A full rebuild writes a fresh copy of the site into
// a staging folder beside the output folder and swaps the two in one atomic
// step, so the server always reads a whole site, old or new; where that cannot
// be done it builds in place and says why, once. With incremental rebuilds on,
// the first rebuild is full and records what each page depends on, and later
// ones redo only what the changed paths reach.

#include <string>

#include "compiler/incremental.h"
#include "watcher/watcher.h"

namespace watcher {

class Rebuilder {
 public:
  explicit Rebuilder(bool incremental) : incremental_(incremental) {}
  // One rebuild after changes; every failure is logged.
  void Rebuild(const Changes& changes);
  // One full rebuild.
  void Full();

  // The staging folder beside the output folder dist, or empty with the reason
  // why no swap can be made there (dist is a link or a mount point, or no
  // folder can be made beside it).
  static std::string StagingFolder(const std::string& dist, std::string& why);

 private:
  compiler::SiteGraph graph_;
  bool incremental_;
  bool built_ = false;          // a full rebuild has recorded the pages
  std::string inPlaceReason_;   // why the last full rebuild could not swap
};

}  // namespace watcher
