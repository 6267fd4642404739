#include "install/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "constants/constants.h"
#include "logger/logger.h"
#include "util/util.h"

namespace install {

namespace {

// Creates dir and its missing parents with the given bits; an existing folder
// is fine.
util::Error makeDirAll(const std::string& dir, mode_t mode) {
  std::string cur;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    cur.assign(dir, 0, i);
    if (cur.empty() || cur == ".") continue;
    if (::mkdir(cur.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return util::Error::Errno("mkdir", cur, err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

// The target of a tree path below dir. The current folder adds nothing, so
// the targets (and the messages that name them) read like "pages/index.html".
std::string targetPath(const std::string& dir, const std::string& path) {
  if (dir.empty() || dir == "." || dir == "./") return path;
  if (path == ".") return dir;
  return dir.back() == '/' ? dir + path : dir + "/" + path;
}

util::Error writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::Error(std::error_code(errno, std::generic_category()).message());
    if (n == 0) return util::Error(std::error_code(EIO, std::generic_category()).message());
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes one carried file to target, which must not exist yet.
util::Error copyFile(const FileTree& tree, const std::string& path, const FileInfo& info,
                     const std::string& target) {
  std::string_view data;
  if (util::Error err = tree.ReadFile(path, data)) return err;
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 | (info.mode & 0777));
  if (fd < 0) return util::Error::Errno("open", target, errno);
  if (util::Error err = writeAll(fd, data)) {
    ::close(fd);
    return util::Error::Op("Copy", target, err.Text());
  }
  if (::close(fd) != 0) return util::Error::Errno("close", target, errno);
  return {};
}

}  // namespace

void CreateWorkspace() {
  logger::Info("Creating Workspace...");
  createDirectories();
  copyEmbedFiles();
}

void createDirectories() {
  logger::Info("Creating folders...");
  const std::string dirs[] = {
      constants::DirDist,
      constants::DirInclude,
      constants::DirPages,
      constants::DirTemplates,
      constants::DirWidgets,
      constants::DirInclude + "images",
      constants::DirInclude + "js",
      constants::DirInclude + "styles",
  };
  // A folder that cannot be made is left to the copy to trip over.
  for (const std::string& dir : dirs) (void)util::MakeDir(dir);
  logger::Info("Folders created.");
}

void copyEmbedFiles() { copyEmbedFiles(FileTree::Embedded()); }

void copyEmbedFiles(const FileTree& files) {
  logger::Info("Moving embedded files...");
  FileTree starter;
  if (util::Error err = files.Sub("embed", starter)) logger::FatalErr("Unable to copy Embed Files: ", err);
  if (util::Error err = CopyTree(starter, "./")) {
    logger::ErrorErr("Unable to copy Embed Files: ", err);
    return;
  }
  logger::Info("Embedded files copied.");
}

util::Error CopyTree(const FileTree& tree, const std::string& dir) {
  return tree.Walk(".", [&](const std::string& path, const FileInfo& info) -> util::Error {
    std::string target = targetPath(dir, path);
    if (info.dir) return makeDirAll(target, 0777);
    return copyFile(tree, path, info, target);
  });
}

}  // namespace install
