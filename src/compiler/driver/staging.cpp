#include "compiler/driver/staging.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "util/path.h"

namespace compiler {

namespace {

std::atomic<unsigned> moved{0};

// Renames path to a name of its own beside it; the new name, or empty when
// it could not be moved.
std::string moveAside(const std::string& path) {
  std::string gone = path + ".old." + std::to_string(::getpid()) + ".b" + std::to_string(++moved);
  return ::rename(path.c_str(), gone.c_str()) == 0 ? gone : std::string();
}

}  // namespace

bool HasEntries(const std::string& dir) {
  std::error_code ec;
  return std::filesystem::directory_iterator(dir, ec) != std::filesystem::directory_iterator();
}

std::string StagingFolder(const std::string& dist, std::string& why) {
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

void SwapIn(BuildResult& r, const std::string& staging, const std::string& dist, bool keep) {
  std::string s = util::TrimTrailingSlashes(staging);
  std::string d = util::TrimTrailingSlashes(dist);
  struct stat st;
  bool built = ::lstat(s.c_str(), &st) == 0;
  bool old = ::lstat(d.c_str(), &st) == 0;
  if (keep && r.failedOutputs > 0 && old && HasEntries(d)) {
    // A site with files missing or cut short never replaces a whole one.
    r.swap = Swap::Kept;
    if (built) r.discard = moveAside(s);
    return;
  }
  if (!built) {
    // Nothing was written: the site is empty, as an in-place build leaves it.
    r.swap = Swap::Swapped;
    if (old) r.discard = moveAside(d);
    return;
  }
  int rc = old ? ::renameat2(AT_FDCWD, s.c_str(), AT_FDCWD, d.c_str(), RENAME_EXCHANGE) : ::rename(s.c_str(), d.c_str());
  if (rc != 0) {
    r.swap = Swap::Failed;
    r.swapErrno = errno;
    return;
  }
  r.swap = Swap::Swapped;
  if (old) r.discard = moveAside(s);  // the old site, now off the request path
}

}  // namespace compiler
