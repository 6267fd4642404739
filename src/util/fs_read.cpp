// The one reader of source files (fs.h: OpenBelow and what is built on it)
// and the copy of a file, holes kept.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "util/fs.h"
#include "util/path.h"

namespace util {

namespace {

constexpr std::string_view kLinkRefused = "a symbolic link, not followed";
constexpr std::string_view kNotRegular = "not a regular file";

// O_NONBLOCK: opening a named pipe must not wait for a writer; it changes
// nothing for a regular file. O_NOFOLLOW: a link as the last part is refused.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Cleared once the kernel refuses openat2 with ENOSYS (before Linux 5.6), or
// by the test hook.
std::atomic<bool> useOpenat2{true};

// The file rel below the folder dir in one call, no link followed on the way
// and nothing outside dir reached: a descriptor, or -errno (ENOSYS when the
// kernel has no openat2).
int openat2Below(int dir, const char* rel) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(kReadFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // EAGAIN: a rename elsewhere raced with the walk; the kernel asks for a retry.
  for (int tries = 0;; ++tries) {
    long fd = ::syscall(SYS_openat2, dir, rel, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    int err = errno;
    if (err == EINTR || (err == EAGAIN && tries < 16)) continue;
    if (err == ENOSYS) useOpenat2.store(false, std::memory_order_relaxed);
    return -err;
  }
}

// As openat2Below, one part of rel at a time for kernels without openat2:
// each folder on the way is opened as itself (O_PATH | O_NOFOLLOW) and its
// kind read on the descriptor, the file with O_NOFOLLOW. A link met gives
// -ELOOP.
int stepwiseBelow(int dir, const std::string& rel) {
  Fd held;
  for (size_t start = 0;;) {
    size_t slash = rel.find('/', start);
    bool last = slash == std::string::npos;
    std::string part = rel.substr(start, last ? std::string::npos : slash - start);
    int next = ::openat(dir, part.c_str(), last ? kReadFlags : O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -errno;
    if (last) return next;
    held.Reset(next);
    struct stat st;
    if (::fstat(next, &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) return -ELOOP;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    dir = next;
    start = slash + 1;
  }
}

int openBelow(int dir, const std::string& rel) {
  if (useOpenat2.load(std::memory_order_relaxed)) {
    int fd = openat2Below(dir, rel.c_str());
    if (fd != -ENOSYS) return fd;
  }
  return stepwiseBelow(dir, rel);
}

// Whether root, as written, is a relative path of plain folder names that
// the working folder's descriptor can stand for: then root/rel is opened in
// one call. A root that is a link is found out by the refusal and opened
// itself.
bool plainRoot(std::string_view root) {
  while (root.ends_with('/')) root.remove_suffix(1);
  return root.empty() || root == "." || StaysBelow(root);
}

// Reads what is left of the open fd, which names path, onto the end of out.
Status readRest(int fd, const std::string& path, std::string& out, size_t sizeHint) {
  if (out.capacity() < out.size() + sizeHint) out.reserve(out.size() + sizeHint);
  for (;;) {
    // Room for a 64 KB read at least; straight into the string.
    if (out.capacity() - out.size() < 65536) out.reserve(std::max(out.capacity() * 2, out.size() + 65536));
    size_t old = out.size();
    out.resize(out.capacity());
    ssize_t n = ::read(fd, out.data() + old, out.size() - old);
    int err = errno;
    out.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && err == EINTR) continue;
    if (n < 0) return Status::Errno("read", path, err);
    if (n == 0) return {};
  }
}

// Takes the open fd of path as a file to read: a regular file, else refused.
Status checkOpened(int fd, const std::string& path, struct stat& st) {
  if (::fstat(fd, &st) != 0) return Status::Errno("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return Status::Errno("read", path, EISDIR);
  // A pipe could keep the reader waiting for ever and a device such as
  // /dev/zero never ends: only regular files are read.
  if (!S_ISREG(st.st_mode)) return Status::Op("read", path, kNotRegular);
  return {};
}

}  // namespace

void UseOpenat2ForTest(bool on) { useOpenat2.store(on, std::memory_order_relaxed); }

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

bool IsLinkRefused(const Status& e) { return !e.ok() && e.Text().ends_with(kLinkRefused); }

bool IsNotRegular(const Status& e) { return !e.ok() && e.Text().ends_with(kNotRegular); }

Status OpenBelow(const std::string& root, const std::string& rel, Fd& file, struct stat& st) {
  file.Reset();
  std::string path = JoinPath(root, rel);
  if (!StaysBelow(rel)) return Status::Op("open", path, "outside " + root);
  int fd = -ELOOP;
  if (plainRoot(root)) fd = openBelow(AT_FDCWD, path);
  if (fd == -ELOOP) {
    // The root itself may be a link, or be written with "/" or "..".
    Fd dir(::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) return Status::Errno("open", path, errno);
    fd = openBelow(dir.Get(), rel);
  }
  if (fd == -ELOOP) return Status::Op("open", path, kLinkRefused);
  if (fd < 0) return Status::Errno("open", path, -fd);
  file.Reset(fd);
  if (Status err = checkOpened(fd, path, st); !err.ok()) {
    file.Reset();
    return err;
  }
  return {};
}

Status OpenSourceFile(const std::string& root, const std::string& path, Fd& file, struct stat& st) {
  if (path.starts_with(root) && path.size() > root.size()) return OpenBelow(root, path.substr(root.size()), file, st);
  return OpenBelow(FolderOf(path), BaseName(path), file, st);
}

Status ReadSourceFile(const std::string& root, const std::string& path, std::string& out) {
  out.clear();
  Fd file;
  struct stat st;
  if (Status err = OpenSourceFile(root, path, file, st); !err.ok()) return err;
  return readRest(file.Get(), path, out, static_cast<size_t>(st.st_size));
}

Status ReadFileBelow(const std::string& root, const std::string& rel, std::string& out) {
  out.clear();
  Fd file;
  struct stat st;
  if (Status err = OpenBelow(root, rel, file, st); !err.ok()) return err;
  return readRest(file.Get(), JoinPath(root, rel), out, static_cast<size_t>(st.st_size));
}

Status ReadFile(const std::string& path, std::string& out) {
  out.clear();
  // The system would see only the part before a NUL byte: another file.
  if (path.find('\0') != std::string::npos) return Status::Errno("open", path, EINVAL);
  Fd file(::open(path.c_str(), (kReadFlags & ~O_NOFOLLOW)));
  if (!file.Valid()) return Status::Errno("open", path, errno);
  struct stat st;
  if (Status err = checkOpened(file.Get(), path, st); !err.ok()) return err;
  return readRest(file.Get(), path, out, static_cast<size_t>(st.st_size));
}

Status ReadRest(int fd, const std::string& path, std::string& out) { return readRest(fd, path, out, 0); }

namespace {

// Copies bytes [from, to) of in to the same place in out.
Status copyRange(int in, int out, off_t from, off_t to, const std::string& target, bool& fromSource) {
  char buf[65536];
  while (from < to) {
    size_t want = static_cast<size_t>(std::min<off_t>(to - from, static_cast<off_t>(sizeof buf)));
    ssize_t n = ::pread(in, buf, want, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A file cut short while copied ends the copy where it ends.
      if (n == 0) return {};
      fromSource = true;
      return Status::Errno("Copy", target, errno);
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(out, buf + done, static_cast<size_t>(n - done), from + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Status::Errno("Copy", target, w < 0 ? errno : EIO);
      done += w;
    }
    from += n;
  }
  return {};
}

// Copies the open regular file in (of status st) to the new file target: the
// stretches that hold data only, so that a hole stays a hole.
Status copyOpened(int in, const struct stat& st, const std::string& target, bool& fromSource) {
  fromSource = false;
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 | (st.st_mode & 0777)));
  if (!out.Valid()) return Status::Errno("open", target, errno);
  Status failed;
  off_t size = st.st_size;
  for (off_t at = 0; at < size && failed.ok();) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    // ENXIO: only a hole is left. Any other failure (a file system that
    // cannot tell): the rest is all data.
    if (data < 0 && errno == ENXIO) break;
    off_t hole = data < 0 ? size : ::lseek(in, data, SEEK_HOLE);
    if (data < 0) data = at;
    if (hole < 0 || hole > size) hole = size;
    failed = copyRange(in, out.Get(), data, hole, target, fromSource);
    at = hole;
  }
  if (failed.ok() && ::ftruncate(out.Get(), size) != 0) failed = Status::Errno("Copy", target, errno);
  if (failed.ok() && ::close(out.Release()) != 0) failed = Status::Errno("close", target, errno);
  if (!failed.ok()) {
    out.Reset();
    ::unlink(target.c_str());
  }
  return failed;
}

}  // namespace

Status CopyFileBelow(const std::string& root, const std::string& rel, const std::string& target, bool* sourceFault) {
  bool ignored;
  bool& fromSource = sourceFault ? *sourceFault : ignored;
  fromSource = true;
  Fd in;
  struct stat st;
  if (Status err = OpenBelow(root, rel, in, st); !err.ok()) return err;
  return copyOpened(in.Get(), st, target, fromSource);
}

Status CopyFile(const std::string& src, const std::string& target, bool* sourceFault) {
  bool ignored;
  bool& fromSource = sourceFault ? *sourceFault : ignored;
  fromSource = true;
  Fd in(::open(src.c_str(), kReadFlags));
  if (!in.Valid()) return Status::Errno("open", src, errno);
  struct stat st;
  if (Status err = checkOpened(in.Get(), src, st); !err.ok()) return err;
  return copyOpened(in.Get(), st, target, fromSource);
}

}  // namespace util
