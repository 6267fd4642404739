#include "watcher/rebuild.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "compiler/driver/compiler.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/path.h"

namespace watcher {

namespace {

// Removes a tree, quietly: it is no longer served.
void removeTree(const std::string& path) { (void)util::RemoveTree(path); }

}  // namespace

bool HasEntries(const std::string& dir) { return compiler::HasEntries(dir); }

std::string Rebuilder::StagingFolder(const std::string& dist, std::string& why) {
  return compiler::StagingFolder(dist, why);
}

namespace {

// A pages folder that is gone or cannot be read would make an empty site, or
// an update that removes every page: no rebuild is made, and the site served
// stays. True, with out saying why, when that is so.
bool pagesUnreadable(RebuildOutcome& out) {
  struct stat pages;
  if (::stat(constants::DirPages.c_str(), &pages) == 0 && S_ISDIR(pages.st_mode) &&
      ::access(constants::DirPages.c_str(), R_OK | X_OK) == 0)
    return false;
  out.failed = true;
  out.missing = "Unable to read the pages folder " + constants::DirPages + "; the previous site is still served";
  logger::LogShown(logger::LevelError, out.missing);
  return true;
}

}  // namespace

RebuildOutcome Rebuilder::Full() {
  RebuildOutcome out;
  if (pagesUnreadable(out)) return out;
  compiler::BuildOptions opts;
  opts.flushCaches = true;
  opts.features = features_;
  opts.drafts = features_.WatchDrafts;  // previewed while watching when asked for, still left out of lists
  if (incremental_) {
    graph_.Clear();
    graph_.features = features_;
    opts.deps = &graph_;
    opts.index = &graph_.Index();
  }
  built_ = true;
  // A folder the build refuses is refused in place, with the build's message.
  std::string why;
  std::string staging = compiler::UnsafeDistReason().empty() ? StagingFolder(constants::DirDist, why) : "";
  if (!staging.empty() && ::mkdir(staging.c_str(), 0777) != 0 && errno != EEXIST) {
    why = "the staging folder " + staging + " cannot be made: " + util::ErrnoText(errno);
    staging.clear();
  }
  if (staging.empty()) {
    if (!why.empty() && why != inPlaceReason_)
      logger::Warningf("Rebuilding output folder %s in place, a reader may see it half-built: %s",
                       constants::DirDist, why);
    inPlaceReason_ = why;
    out.failed = compiler::Run(opts).failedOutputs > 0;
    return out;
  }
  inPlaceReason_.clear();
  opts.outDir = staging + "/";
  opts.previousOutDir = constants::DirDist;  // a page with an error keeps its last good file
  opts.swapInto = constants::DirDist;
  opts.keepPreviousOnFailure = true;
  compiler::BuildResult r = compiler::Run(opts);
  if (!r.discard.empty()) remove(r.discard);
  out.failed = r.failedOutputs > 0;
  if (r.swap == compiler::Swap::Kept) {
    logger::Errorf("Rebuild failed: %d output %s could not be written; %s keeps the previous site", r.failedOutputs,
                   r.failedOutputs == 1 ? "file" : "files", constants::DirDist);
    if (incremental_) built_ = false;  // what was recorded belongs to the discarded site
    return out;
  }
  if (r.swap != compiler::Swap::Failed) return out;
  // The file system cannot swap folders: build again in place.
  removeTree(staging);
  inPlaceReason_ = std::string("the staging folder cannot be swapped in: ") + util::ErrnoText(r.swapErrno);
  logger::Warningf("Rebuilding output folder %s in place, a reader may see it half-built: %s", constants::DirDist,
                   inPlaceReason_);
  opts.outDir.clear();
  opts.swapInto.clear();
  out.failed = compiler::Run(opts).failedOutputs > 0;
  return out;
}

void Rebuilder::RemoveLeftovers() {
  std::string why;
  std::string staging = StagingFolder(constants::DirDist, why);
  if (staging.empty()) return;
  size_t slash = staging.rfind('/');
  std::string dir = slash == std::string::npos ? "." : staging.substr(0, slash);
  std::string prefix = slash == std::string::npos ? staging : staging.substr(slash + 1);
  std::error_code ec;
  std::vector<std::string> found;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == prefix || name.starts_with(prefix + ".old.")) found.push_back(util::JoinPath(dir, name));
  }
  for (std::string& path : found) {
    if (path.ends_with(prefix)) discard(path);
    else remove(std::move(path));  // out of the way already
  }
}

Rebuilder::~Rebuilder() {
  toRemove_.Close();
  if (remover_.joinable()) remover_.join();
}

void Rebuilder::removeLoop() {
  // Deleting a whole site floods the disk with work: only when it is idle.
  ::syscall(SYS_ioprio_set, 1 /* a thread */, 0 /* this one */, 3 << 13 /* the idle class */);
  // Until closing, with nothing left.
  while (std::optional<std::string> path = toRemove_.Take()) removeTree(*path);
}

void Rebuilder::discard(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  std::string gone = path + ".old." + std::to_string(::getpid()) + "." + std::to_string(++discarded_);
  if (::rename(path.c_str(), gone.c_str()) != 0) {
    removeTree(path);
    return;
  }
  remove(std::move(gone));
}

void Rebuilder::remove(std::string gone) {
  if (!remover_.joinable()) {
    try {
      remover_ = std::thread([this] { removeLoop(); });
    } catch (const std::system_error&) {
      removeTree(gone);
      return;
    }
  }
  toRemove_.Push(std::move(gone));
}

RebuildOutcome Rebuilder::Rebuild(const Changes& changes) {
  RebuildOutcome out;
  if (pagesUnreadable(out)) return out;
  out.full = false;
  unsigned failed = 0;
  if (!incremental_ || !built_ || changes.overflow ||
      !compiler::Update(graph_, changes.paths, {}, &out.pages, &failed))
    return Full();
  if (failed) {
    // The files that could not be written keep their last version.
    logger::Errorf("Rebuild failed: %d output %s could not be written; %s keeps the previous version", failed,
                   failed == 1 ? "file" : "files", failed == 1 ? "it" : "they");
    out.failed = true;
  }
  return out;
}

}  // namespace watcher
