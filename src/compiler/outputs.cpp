/*
 * Replaces a file by writing a temporary one beside it and renaming that over the old.
 */
#include "compiler/outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace compiler {

util::Error ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  // Process id and counter keep the names of parallel writers apart; the counter is atomic for
  // threads.
  static std::atomic<unsigned long> serial{0};
  size_t slash = path.rfind('/');
  // The same folder means the same file system, which rename needs.
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(++serial) + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return util::Error::Errno("open", path, errno);
  int err = 0;
  for (size_t off = 0; off < data.size() && !err;) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else off += static_cast<size_t>(n);
  }
  // Closing can report a late write error, so it is checked before the rename.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return util::Error::Errno("write", path, err);
  }
  return {};
}

}  // namespace compiler
