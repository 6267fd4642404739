#include "install/setup.h"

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
util::Error copyFile(const FileTree& tree, const std::string& path, const FileInfo& info,
                     const std::string& target) {
  std::string_view data;
  if (util::Error err = tree.ReadFile(path, data)) return err;
  return util::WriteFile(target, data, 0666 | (info.mode & 0777), util::Existing::Fail);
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
    if (info.dir) return util::MakeDirMode(target, 0777);
    return copyFile(tree, path, info, target);
  });
}

}  // namespace install
