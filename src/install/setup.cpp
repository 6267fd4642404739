#include "install/setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"

namespace install {

namespace {

// The target of a tree path below dir. The current folder adds nothing, so
// the targets (and the messages that name them) read like "pages/index.html".
std::string targetPath(const std::string& dir, const std::string& path) {
  if (dir.empty() || dir == "." || dir == "./") return path;
  if (path == ".") return dir;
  return util::JoinPath(dir, path);
}

// Writes one carried file to target, which must not exist yet. A failed
// write removes the target again and names it.
util::Status copyFile(const FileTree& tree, const std::string& path, const FileInfo& info,
                     const std::string& target) {
  std::string_view data;
  if (util::Status err = tree.ReadFile(path, data); !err.ok()) return err;
  return util::WriteFile(target, data, 0666 | (info.mode & 0777), util::Existing::Fail);
}

}  // namespace

Report CreateWorkspace() {
  logger::Info("Creating Workspace...");
  createDirectories();
  return copyEmbedFiles();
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

Report copyEmbedFiles() { return copyEmbedFiles(FileTree::Embedded()); }

Report copyEmbedFiles(const FileTree& files) {
  logger::Info("Moving embedded files...");
  Report r;
  FileTree starter;
  if (util::Status err = files.Sub("embed", starter); !err.ok()) logger::FatalErr("Unable to copy Embed Files: ", err);
  r.err = CopyTree(starter, "./", &r.written);
  if (r.err.ok()) {
    logger::Info("Embedded files copied.");
    return r;
  }
  logger::ErrorErr("Unable to copy Embed Files: ", r.err);
  if (r.err.Code() == EEXIST) {
    (void)starter.Walk(".", [&](const std::string& path, const FileInfo& info) -> util::Status {
      struct stat st;
      if (!info.dir && ::lstat(targetPath("./", path).c_str(), &st) == 0 &&
          std::find(r.written.begin(), r.written.end(), path) == r.written.end())
        r.present.push_back(path);
      return {};
    });
  }
  return r;
}

util::Status CopyTree(const FileTree& tree, const std::string& dir, std::vector<std::string>* written) {
  return tree.Walk(".", [&](const std::string& path, const FileInfo& info) -> util::Status {
    std::string target = targetPath(dir, path);
    if (info.dir) return util::MakeDirMode(target, 0777);
    util::Status err = copyFile(tree, path, info, target);
    if (err.ok() && written) written->push_back(target);
    return err;
  });
}

}  // namespace install
