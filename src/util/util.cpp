/*
 * Creates folder chains and reads whole files through direct system calls, turning errno into an
 * Error that names the step and the path. Both functions stop at the first failure, and MakeDir
 * leaves the folders it had already created.
 */
#include "util/util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace util {

Error MakeDir(const std::string& dir) {
  if (dir.empty()) return Error::Op("mkdir", dir, std::make_error_code(std::errc::no_such_file_or_directory));
  // Walk the path's prefixes and create each missing folder in turn.
  std::string cur;
  cur.reserve(dir.size());
  for (size_t i = 0; i <= dir.size(); ++i) {
    // A prefix ends at each "/" and at the end of dir: "a/b" tries "a", then "a/b".
    if (i < dir.size() && dir[i] != '/') continue;
    cur.assign(dir, 0, i);
    if (cur.empty()) continue;  // leading "/"
    if (::mkdir(cur.c_str(), 0755) == 0) continue;
    // Saved at once, since the stat below may overwrite errno.
    int err = errno;
    if (err == EEXIST) {
      struct stat st;
      // stat follows symbolic links, so a link to a folder counts as a folder.
      if (::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return Error::Errno("mkdir", cur, ENOTDIR);
    }
    return Error::Errno("mkdir", cur, err);
  }
  return {};
}

Error ReadFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Errno("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Error::Errno("read", path, EISDIR);
    }
    // The size is only a hint to avoid regrowing; the loop below reads until end of file whatever
    // it says.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  }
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
      // Cuts the string back to the bytes really read, also at end of file, where n is 0.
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

}  // namespace util
