#include "watcher/rebuild.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "compiler/build/compiler.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/path.h"

namespace watcher {

namespace {

// Removes a tree, quietly: it is no longer served.
void removeTree(const std::string& path) { (void)util::RemoveTree(path); }

}  // namespace

bool HasEntries(const std::string& dir) {
  std::error_code ec;
  return std::filesystem::directory_iterator(dir, ec) != std::filesystem::directory_iterator();
}

std::string Rebuilder::StagingFolder(const std::string& dist, std::string& why) {
  std::string d = util::TrimTrailingSlashes(dist);
  std::filesystem::path p = std::filesystem::path(d).lexically_normal();
  std::string base = p.filename().string();
  if (base.empty() || base == "." || base == "..") {
    std::error_code ec;
    p = std::filesystem::weakly_canonical(std::filesystem::absolute(d), ec);
    base = p.filename().string();
    if (ec || base.empty()) {
      why = "it has no folder beside it";
      return {};
    }
  }
  std::string parent = p.parent_path().string();
  std::string parentDir = parent.empty() ? "." : parent;
  struct stat st, up;
  if (::lstat(d.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      why = "it is a symbolic link";
      return {};
    }
    if (!S_ISDIR(st.st_mode)) {
      why = "it is not a folder";
      return {};
    }
    struct statx sx;
    bool mountRoot = ::statx(AT_FDCWD, d.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
                     (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (mountRoot || (::stat(parentDir.c_str(), &up) == 0 && (up.st_dev != st.st_dev || up.st_ino == st.st_ino))) {
      why = "it is a mount point";
      return {};
    }
  }
  return (parent.empty() ? std::string() : parent + "/") + "." + base + ".staging";
}

RebuildOutcome Rebuilder::Full() {
  RebuildOutcome out;
  compiler::BuildOptions opts;
  opts.flushCaches = true;
  opts.drafts = constants::WatchDrafts;  // previewed while watching when asked for, still left out of lists
  if (incremental_) {
    graph_.Clear();
    opts.deps = &graph_;
    opts.index = &graph_.Index();
  }
  built_ = true;
  // A folder the build refuses is refused in place, with the build's message.
  std::string why;
  std::string staging = compiler::UnsafeDistReason().empty() ? StagingFolder(constants::DirDist, why) : "";
  if (!staging.empty()) {
    discard(staging);  // left over from a rebuild that was cut short
    if (::mkdir(staging.c_str(), 0777) != 0) {
      why = "the staging folder " + staging + " cannot be made: " + util::ErrnoText(errno);
      staging.clear();
    }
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
  unsigned failed = compiler::Run(opts).failedOutputs;
  std::string dist = util::TrimTrailingSlashes(constants::DirDist);
  struct stat st;
  bool built = ::lstat(staging.c_str(), &st) == 0;
  bool old = ::lstat(dist.c_str(), &st) == 0;
  if (failed && old && HasEntries(dist)) {
    // A site with files missing or cut short never replaces a whole one.
    logger::Errorf("Rebuild failed: %d output %s could not be written; %s keeps the previous site", failed,
                   failed == 1 ? "file" : "files", constants::DirDist);
    discard(staging);
    out.failed = true;
    if (incremental_) built_ = false;  // what was recorded belongs to the discarded site
    return out;
  }
  out.failed = failed > 0;
  if (!built) {
    // Nothing was written: the site is empty, as an in-place build leaves it.
    if (old && ::rename(dist.c_str(), staging.c_str()) == 0) discard(staging);
    return out;
  }
  int rc = old ? ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dist.c_str(), RENAME_EXCHANGE)
               : ::rename(staging.c_str(), dist.c_str());
  if (rc == 0) {
    discard(staging);  // the old site, now off the request path
    return out;
  }
  // The file system cannot swap folders: build again in place.
  int err = errno;
  removeTree(staging);
  inPlaceReason_ = std::string("the staging folder cannot be swapped in: ") + util::ErrnoText(err);
  logger::Warningf("Rebuilding output folder %s in place, a reader may see it half-built: %s", constants::DirDist,
                   inPlaceReason_);
  opts.outDir.clear();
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
  {
    std::lock_guard lock(removeMu_);
    closing_ = true;
  }
  removeCv_.notify_one();
  if (remover_.joinable()) remover_.join();
}

void Rebuilder::removeLoop() {
  // Deleting a whole site floods the disk with work: only when it is idle.
  ::syscall(SYS_ioprio_set, 1 /* a thread */, 0 /* this one */, 3 << 13 /* the idle class */);
  std::unique_lock lock(removeMu_);
  for (;;) {
    removeCv_.wait(lock, [&] { return closing_ || !toRemove_.empty(); });
    if (toRemove_.empty()) return;  // closing, and nothing left
    std::string path = std::move(toRemove_.front());
    toRemove_.pop_front();
    lock.unlock();
    removeTree(path);
    lock.lock();
  }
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
  {
    std::lock_guard lock(removeMu_);
    toRemove_.push_back(std::move(gone));
  }
  removeCv_.notify_one();
}

RebuildOutcome Rebuilder::Rebuild(const Changes& changes) {
  RebuildOutcome out;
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
