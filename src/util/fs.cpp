/*
 * Writes files, creates folders, and lists, walks and removes trees through system calls, turning
 * a failure into a Status where it happens. WriteFile and ReplaceFile differ in how they open
 * their file, then share fillAndClose, which writes through WriteAll and removes the file on
 * failure. Walk takes names from ListDir, asks lstat where the listing gives no kind, and hands
 * each entry to the caller's function. Between calls only the counter for temporary names is kept.
 */
#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <vector>

#include "util/path.h"

namespace util {

// Only the end of dir is looked at: a slash at the start of name stays, so "a" and "/b" give
// "a//b".
std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!dir.empty() && dir.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

namespace {

// Creates dir and its missing parents, each prefix in turn, with the given
// permission bits.
Status makeDirs(const std::string& dir, mode_t perm) {
  if (dir.empty()) return Status::Errno("mkdir", dir, ENOENT);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Status::Errno("mkdir", dir, ENOTDIR);
  }
  std::string cur;
  cur.reserve(dir.size());
  // i runs up to dir.size() itself, so the whole path is the last prefix made: "a/b" gives "a",
  // then "a/b".
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    cur.assign(dir, 0, i);
    if (cur.empty()) continue;  // leading "/"
    if (::mkdir(cur.c_str(), perm) == 0) continue;
    int err = errno;
    // Earlier prefixes often exist, and another process may make one after the stat above; a
    // folder already there is good enough.
    if (err == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Status::Errno("mkdir", cur, err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

// Closes fd, which holds data just written to path: a failed close may mean
// that the data never reached the file.
Status closeWritten(int fd, const std::string& path) {
  if (::close(fd) != 0) return Status::Errno("close", path, errno);
  return {};
}

// Writes data to the open fd and closes it; on any failure path is removed.
Status fillAndClose(int fd, std::string_view data, const std::string& path) {
  Status err = WriteAll(fd, data, path);
  // The descriptor is closed once on either branch, and a write error is kept over whatever close
  // would report.
  if (!err.ok()) ::close(fd);
  else err = closeWritten(fd, path);
  if (!err.ok()) ::unlink(path.c_str());
  return err;
}

}  // namespace

Status MakeDir(const std::string& dir) { return makeDirs(dir, 0755); }

Status MakeDirMode(const std::string& dir, unsigned mode) { return makeDirs(dir, static_cast<mode_t>(mode)); }

Status WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Errno("write", path, errno);
    // A write that takes nothing would never end the loop.
    if (n == 0) return Status::Errno("write", path, EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status WriteFile(const std::string& path, std::string_view data, unsigned mode, Existing existing) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (existing == Existing::Fail ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  // Returns before fillAndClose, so a file that made O_EXCL fail is not removed.
  if (fd < 0) return Status::Errno("open", path, errno);
  return fillAndClose(fd, data, path);
}

Status ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  // A name no other writer uses: this process's id and a counter.
  static std::atomic<unsigned long> serial{0};
  // The temporary file sits in the same folder because rename cannot cross file systems. The
  // atomic counter keeps threads of this process apart.
  std::string tmp = FolderOf(path) + "." + BaseName(path) + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Status::Errno("open", tmp, errno);
  if (Status err = fillAndClose(fd, data, tmp); !err.ok()) return err;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // The error is built before unlink, which may change errno.
    Status err = Status::Errno("rename", path, errno);
    ::unlink(tmp.c_str());
    return err;
  }
  return {};
}

namespace {

EntryKind kindOf(mode_t m) {
  if (S_ISDIR(m)) return EntryKind::Dir;
  if (S_ISREG(m)) return EntryKind::Regular;
  return EntryKind::Other;
}

}  // namespace

// When lstat fails, *mode is left as it was, so read it only after a kind other than None.
EntryKind KindAt(const std::string& path, unsigned* mode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::None;
  if (mode) *mode = st.st_mode & 07777;
  return kindOf(st.st_mode);
}

Status ListDir(const std::string& path, std::vector<std::pair<std::string, EntryKind>>& out) {
  out.clear();
  DIR* d = ::opendir(path.c_str());
  if (!d) return Status::Errno("open", path, errno);
  // readdir returns null both at the end and on failure; only a nonzero errno tells them apart, so
  // it is cleared beforehand.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    // None means the listing gave no kind, which Walk settles with lstat; a symbolic link becomes
    // Other.
    EntryKind k = EntryKind::None;
    switch (e->d_type) {
      case DT_DIR: k = EntryKind::Dir; break;
      case DT_REG: k = EntryKind::Regular; break;
      case DT_UNKNOWN: break;
      default: k = EntryKind::Other; break;
    }
    out.emplace_back(n, k);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err) return Status::Errno("readdirent", path, err);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return {};
}

Status Walk(const std::string& root, const WalkFunc& visit) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    Status err = Status::Errno("lstat", root, errno);
    return visit(root, "", EntryKind::None, err);
  }
  struct Frame {
    std::string path, rel;
    std::vector<std::pair<std::string, EntryKind>> names;
    size_t next = 0;
  };
  // Visits one entry; a folder is listed first and, when listed, pushed so
  // that its entries come next.
  std::vector<Frame> stack;
  auto enter = [&](std::string path, std::string rel, EntryKind kind) -> Status {
    if (kind != EntryKind::Dir) return visit(path, rel, kind, Status());
    Frame f;
    // Listing before visiting means a folder that cannot be listed is reported once, with the
    // error, instead of first as a good folder. If visit accepts the error, the walk goes on
    // without its entries.
    Status lerr = ListDir(path, f.names);
    if (!lerr.ok()) return visit(path, rel, EntryKind::None, lerr);
    if (Status e = visit(path, rel, kind, Status()); !e.ok()) return e;
    f.path = std::move(path);
    f.rel = std::move(rel);
    stack.push_back(std::move(f));
    return {};
  };
  if (Status e = enter(root, "", kindOf(st.st_mode)); !e.ok()) return e;
  // The top frame is the folder being worked through. With folder a (holding x) and file b in the
  // root, the visits are root, a, a/x, b.
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    // next moves on before enter runs, since pushing a frame may reallocate the stack and leave
    // top, name and kind dangling; path, rel and k are separate copies for the same reason.
    auto& [name, kind] = top.names[top.next++];
    std::string path = JoinPath(top.path, name);
    std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
    EntryKind k = kind;
    if (k == EntryKind::None) {
      if (::lstat(path.c_str(), &st) != 0) {
        Status err = Status::Errno("lstat", path, errno);
        if (Status e = visit(path, rel, EntryKind::None, err); !e.ok()) return e;
        continue;
      }
      k = kindOf(st.st_mode);
    }
    if (Status e = enter(std::move(path), std::move(rel), k); !e.ok()) return e;
  }
  return {};
}

bool IsRegular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status RemoveTree(const std::string& path) {
  std::error_code ec;
  // The error_code form reports file-system failures without throwing. A symbolic link is removed
  // itself, not what it points to.
  std::filesystem::remove_all(path, ec);
  if (ec) return Status::Op("remove", path, ec);
  return {};
}

}  // namespace util
