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

#include "compiler/compiler.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/path.h"

namespace watcher {

namespace {

// Removes a tree, quietly: it is no longer served.
void removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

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

void Rebuilder::Full() {
  compiler::BuildOptions opts;
  opts.flushCaches = true;
  opts.drafts = true;  // previewed while watching, still left out of lists
  if (incremental_) {
    graph_.Clear();
    opts.deps = &graph_;
    opts.index = &graph_.Index();
  }
  built_ = true;
  // A folder the build refuses is refused in place, with the build's message.
  std::string why;
  std::string staging = compiler::unsafeDistReason().empty() ? StagingFolder(constants::DirDist, why) : "";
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
    compiler::Run(opts);
    return;
  }
  inPlaceReason_.clear();
  opts.outDir = staging + "/";
  compiler::Run(opts);
  std::string dist = util::TrimTrailingSlashes(constants::DirDist);
  struct stat st;
  bool built = ::lstat(staging.c_str(), &st) == 0;
  bool old = ::lstat(dist.c_str(), &st) == 0;
  if (!built) {
    // Nothing was written: the site is empty, as an in-place build leaves it.
    if (old && ::rename(dist.c_str(), staging.c_str()) == 0) discard(staging);
    return;
  }
  int rc = old ? ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dist.c_str(), RENAME_EXCHANGE)
               : ::rename(staging.c_str(), dist.c_str());
  if (rc == 0) {
    discard(staging);  // the old site, now off the request path
    return;
  }
  // The file system cannot swap folders: build again in place.
  int err = errno;
  removeTree(staging);
  inPlaceReason_ = std::string("the staging folder cannot be swapped in: ") + util::ErrnoText(err);
  logger::Warningf("Rebuilding output folder %s in place, a reader may see it half-built: %s", constants::DirDist,
                   inPlaceReason_);
  opts.outDir.clear();
  compiler::Run(opts);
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

void Rebuilder::Rebuild(const Changes& changes) {
  if (!incremental_ || !built_ || changes.overflow || !compiler::Update(graph_, changes.paths)) {
    Full();
  }
}

}  // namespace watcher
