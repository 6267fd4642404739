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
Error makeDirs(const std::string& dir, mode_t perm) {
  if (dir.empty()) return Error::Errno("mkdir", dir, ENOENT);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::Errno("mkdir", dir, ENOTDIR);
  }
  std::string cur;
  cur.reserve(dir.size());
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    cur.assign(dir, 0, i);
    if (cur.empty()) continue;  // leading "/"
    if (::mkdir(cur.c_str(), perm) == 0) continue;
    int err = errno;
    if (err == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Error::Errno("mkdir", cur, err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

// Closes fd, which holds data just written to path: a failed close may mean
// that the data never reached the file.
Error closeWritten(int fd, const std::string& path) {
  if (::close(fd) != 0) return Error::Errno("close", path, errno);
  return {};
}

// Writes data to the open fd and closes it; on any failure path is removed.
Error fillAndClose(int fd, std::string_view data, const std::string& path) {
  Error err = WriteAll(fd, data, path);
  if (err) ::close(fd);
  else err = closeWritten(fd, path);
  if (err) ::unlink(path.c_str());
  return err;
}

}  // namespace

Error MakeDir(const std::string& dir) { return makeDirs(dir, 0755); }

Error MakeDirMode(const std::string& dir, unsigned mode) { return makeDirs(dir, static_cast<mode_t>(mode)); }

Error WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::Errno("write", path, errno);
    // A write that takes nothing would never end the loop.
    if (n == 0) return Error::Errno("write", path, EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error WriteFile(const std::string& path, std::string_view data, unsigned mode, Existing existing) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (existing == Existing::Fail ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) return Error::Errno("open", path, errno);
  return fillAndClose(fd, data, path);
}

Error ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  // A name no other writer uses: this process's id and a counter.
  static std::atomic<unsigned long> serial{0};
  std::string tmp = FolderOf(path) + "." + BaseName(path) + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Error::Errno("open", tmp, errno);
  if (Error err = fillAndClose(fd, data, tmp)) return err;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error err = Error::Errno("rename", path, errno);
    ::unlink(tmp.c_str());
    return err;
  }
  return {};
}

Error CopyFile(const std::string& src, const std::string& target, bool* sourceFault) {
  bool ignored;
  bool& fromSource = sourceFault ? *sourceFault : ignored;
  fromSource = true;
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Error::Errno("open", src, errno);
  struct stat st;
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    return Error::Errno("stat", src, err);
  }
  fromSource = false;
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 | (st.st_mode & 0777));
  if (out < 0) {
    int err = errno;
    ::close(in);
    return Error::Errno("open", target, err);
  }
  char buf[65536];
  Error failed;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = Error::Errno("Copy", target, errno);
      fromSource = true;
      break;
    }
    if (n == 0) break;
    if (Error werr = WriteAll(out, std::string_view(buf, static_cast<size_t>(n)), target)) {
      failed = Error::Errno("Copy", target, werr.Code());
      break;
    }
  }
  ::close(in);
  if (!failed) return closeWritten(out, target);
  ::close(out);
  ::unlink(target.c_str());
  return failed;
}

namespace {

constexpr std::string_view kLinkRefused = "a symbolic link, not followed";

// Reads the whole of the open fd, which names path, into out and closes it.
Error readOpened(int fd, const std::string& path, std::string& out);

}  // namespace

Error ReadFile(const std::string& path, std::string& out) {
  out.clear();
  // The system would see only the part before a NUL byte: another file.
  if (path.find('\0') != std::string::npos) return Error::Errno("open", path, EINVAL);
  // O_NONBLOCK: opening a named pipe must not wait for a writer. It changes
  // nothing for the regular files that are read below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error::Errno("open", path, errno);
  return readOpened(fd, path, out);
}

bool StaysBelow(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  for (size_t start = 0;;) {
    size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool IsLinkRefused(const Error& e) { return e && e.Text().ends_with(kLinkRefused); }

Error ReadFileBelow(const std::string& root, const std::string& rel, std::string& out) {
  out.clear();
  std::string path = JoinPath(root, rel);
  if (!StaysBelow(rel)) return Error::Op("open", path, "outside " + root);
  int dir = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Error::Errno("open", path, errno);
  // One step at a time, each refusing a link: the folders on the way, then
  // the file (O_NONBLOCK as in ReadFile).
  for (size_t start = 0;;) {
    size_t slash = rel.find('/', start);
    bool last = slash == std::string::npos;
    std::string part = rel.substr(start, last ? std::string::npos : slash - start);
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
    int next = ::openat(dir, part.c_str(), flags);
    int err = errno;
    ::close(dir);
    if (next < 0) {
      if (err == ELOOP || (err == ENOTDIR && !last)) {
        // ENOTDIR: O_DIRECTORY | O_NOFOLLOW on a link to a folder.
        std::string at = JoinPath(root, rel.substr(0, last ? rel.size() : slash));
        struct stat st;
        if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Error::Op("open", path, kLinkRefused);
      }
      return Error::Errno("open", path, err);
    }
    if (last) return readOpened(next, path, out);
    dir = next;
    start = slash + 1;
  }
}

namespace {

Error readOpened(int fd, const std::string& path, std::string& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Error::Errno("stat", path, err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Error::Errno("read", path, EISDIR);
  }
  // A pipe could keep the reader waiting for ever and a device such as
  // /dev/zero never ends: only regular files are read.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error::Op("read", path, "not a regular file");
  }
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // Read straight into the string's spare room when it has some.
    size_t room = out.capacity() - out.size();
    if (room >= sizeof buf) {
      size_t old = out.size();
      out.resize(out.capacity());
      ssize_t n = ::read(fd, out.data() + old, room);
      if (n < 0 && errno == EINTR) {
        out.resize(old);
        continue;
      }
      if (n < 0) {
        int err = errno;
        out.resize(old);
        ::close(fd);
        return Error::Errno("read", path, err);
      }
      out.resize(old + static_cast<size_t>(n));
      if (n == 0) break;
      continue;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Error::Errno("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace

namespace {

EntryKind kindOf(mode_t m) {
  if (S_ISDIR(m)) return EntryKind::Dir;
  if (S_ISREG(m)) return EntryKind::Regular;
  return EntryKind::Other;
}

}  // namespace

EntryKind KindAt(const std::string& path, unsigned* mode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::None;
  if (mode) *mode = st.st_mode & 07777;
  return kindOf(st.st_mode);
}

namespace {

}  // namespace

Error ListDir(const std::string& path, std::vector<std::pair<std::string, EntryKind>>& out) {
  out.clear();
  DIR* d = ::opendir(path.c_str());
  if (!d) return Error::Errno("open", path, errno);
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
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
  if (err) return Error::Errno("readdirent", path, err);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return {};
}

Error Walk(const std::string& root, const WalkFunc& visit) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    Error err = Error::Errno("lstat", root, errno);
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
  auto enter = [&](std::string path, std::string rel, EntryKind kind) -> Error {
    if (kind != EntryKind::Dir) return visit(path, rel, kind, Error());
    Frame f;
    Error lerr = ListDir(path, f.names);
    if (lerr) return visit(path, rel, EntryKind::None, lerr);
    if (Error e = visit(path, rel, kind, Error())) return e;
    f.path = std::move(path);
    f.rel = std::move(rel);
    stack.push_back(std::move(f));
    return {};
  };
  if (Error e = enter(root, "", kindOf(st.st_mode))) return e;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    auto& [name, kind] = top.names[top.next++];
    std::string path = JoinPath(top.path, name);
    std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
    EntryKind k = kind;
    if (k == EntryKind::None) {
      if (::lstat(path.c_str(), &st) != 0) {
        Error err = Error::Errno("lstat", path, errno);
        if (Error e = visit(path, rel, EntryKind::None, err)) return e;
        continue;
      }
      k = kindOf(st.st_mode);
    }
    if (Error e = enter(std::move(path), std::move(rel), k)) return e;
  }
  return {};
}

bool IsRegular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Error RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Error::Op("remove", path, ec);
  return {};
}

}  // namespace util
