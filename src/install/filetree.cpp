/*
 * Keeps a set of files in memory as a tree of folders and files, and answers reads and walks on it
 * without touching the disk. The constructor turns a flat map from path to bytes into linked
 * nodes; Embedded does that once for the build's own table. Sub, ReadFile and Walk each resolve
 * their path from top_ through find, which reports a malformed or unknown path as an errno status.
 */
#include "install/filetree.h"

#include <cerrno>

#include "install/embedded.h"
#include "util/path.h"

namespace install {

namespace {

// Splits a relative path into its names. "." alone is the top folder and gives
// none; empty names, "." and ".." inside a path and absolute paths are invalid.
bool splitPath(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (path == ".") return true;
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  size_t start = 0;
  // For "a/b" the passes start at 0 and 2, and the next start, 4, is past the size 3 and ends the
  // loop. "a//b" yields an empty name and is refused.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    names.push_back(std::move(name));
    start = end + 1;
  }
  return true;
}

}  // namespace

FileTree::FileTree() : FileTree(std::map<std::string, std::string_view>{}) {}

FileTree::FileTree(const std::map<std::string, std::string_view>& files) {
  auto root = std::make_shared<Node>();
  std::vector<std::string> names;
  for (const auto& [path, data] : files) {
    if (!splitPath(path, names) || names.empty()) continue;
    Node* n = root.get();
    for (size_t i = 0; i < names.size() && n->dir; ++i) n = &n->children[names[i]];
    // A name used both as a file and as a folder keeps its first role.
    if (!n->children.empty()) continue;
    n->dir = false;
    n->data = data;
  }
  // Taken before the move, which leaves root null. top_ only points into the nodes root_ holds.
  top_ = root.get();
  root_ = std::move(root);
}

const FileTree& FileTree::Embedded() {
  static const FileTree tree = [] {
    std::map<std::string, std::string_view> files;
    for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
      const EmbeddedFile& f = kEmbeddedFiles[i];
      files.emplace(f.path, std::string_view(reinterpret_cast<const char*>(f.data), f.size));
    }
    return FileTree(files);
  }();
  return tree;
}

util::Status FileTree::find(const std::string& op, const std::string& path, const Node*& out) const {
  std::vector<std::string> names;
  if (!splitPath(path, names)) return util::Status::Errno(op, path, EINVAL);
  const Node* n = top_;
  // Where "a" is a file, "a/b" fails with ENOTDIR; an unknown name fails with ENOENT. "." has no
  // names, so the result is top_ itself.
  for (const std::string& name : names) {
    if (!n->dir) return util::Status::Errno(op, path, ENOTDIR);
    auto it = n->children.find(name);
    if (it == n->children.end()) return util::Status::Errno(op, path, ENOENT);
    n = &it->second;
  }
  out = n;
  return {};
}

FileInfo FileTree::info(const std::string& name, const Node& n) {
  FileInfo fi;
  fi.name = name;
  fi.dir = n.dir;
  fi.mode = n.dir ? 0555 : 0444;
  fi.size = n.dir ? 0 : n.data.size();
  return fi;
}

util::Status FileTree::Sub(const std::string& dir, FileTree& out) const {
  const Node* n = nullptr;
  if (util::Status err = find("sub", dir, n); !err.ok()) return err;
  if (!n->dir) return util::Status::Errno("sub", dir, ENOTDIR);
  // Shares root_ instead of copying nodes, so the subtree stays usable after this tree is gone.
  out = FileTree(root_, n);
  return {};
}

util::Status FileTree::ReadFile(const std::string& path, std::string_view& out) const {
  const Node* n = nullptr;
  if (util::Status err = find("read", path, n); !err.ok()) return err;
  if (n->dir) return util::Status::Errno("read", path, EISDIR);
  out = n->data;
  return {};
}

util::Status FileTree::Walk(const std::string& root, const WalkFunc& fn) const {
  const Node* n = nullptr;
  if (util::Status err = find("walk", root, n); !err.ok()) return err;
  return walk(root, util::BaseName(root), *n, fn);
}

util::Status FileTree::walk(const std::string& path, const std::string& name, const Node& n,
                           const WalkFunc& fn) const {
  if (util::Status err = fn(path, info(name, n)); !err.ok()) return err;
  if (!n.dir) return {};
  for (const auto& [childName, child] : n.children) {
    // Children of "." get no "./" prefix, which splitPath would refuse, so fn can hand the path it
    // receives back to ReadFile or Sub.
    std::string childPath = path == "." ? childName : path + "/" + childName;
    if (util::Status err = walk(childPath, childName, child, fn); !err.ok()) return err;
  }
  return {};
}

}  // namespace install
