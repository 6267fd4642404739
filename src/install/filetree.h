#pragma once
// A read-only tree of files held in memory, such as the starter site carried
// inside the program. Paths are relative and slash-separated ("." is the top
// folder); folders exist through the files below them. Folders report the
// permission bits 0555 and files 0444: nothing in the tree can be changed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace install {

struct FileInfo {
  std::string name;  // the last element of the path; "." for the top folder
  bool dir = false;
  uint32_t mode = 0;  // permission bits
  size_t size = 0;    // bytes of a file; 0 for a folder
};

class FileTree {
 public:
  // An empty tree: a top folder with nothing in it.
  FileTree();
  // A tree of the given files, keyed by relative path; the bytes are not
  // copied and must outlive the tree.
  explicit FileTree(const std::map<std::string, std::string_view>& files);

  // The tree carried inside the program; its single top folder is "embed".
  static const FileTree& Embedded();

  // The tree below the folder dir. Fails when dir is missing or not a folder.
  util::Status Sub(const std::string& dir, FileTree& out) const;
  // The bytes of the file at path; they live as long as the tree's source.
  util::Status ReadFile(const std::string& path, std::string_view& out) const;

  // Visits root and everything below it, depth first: a folder first, then its
  // entries in lexical order, each sub-folder's contents right after it. The
  // visitor gets the path (root joined with the names) and the entry's status;
  // an error from it stops the walk and is returned.
  using WalkFunc = std::function<util::Status(const std::string& path, const FileInfo& info)>;
  util::Status Walk(const std::string& root, const WalkFunc& fn) const;

 private:
  struct Node {
    bool dir = true;
    std::string_view data;
    std::map<std::string, Node> children;  // by name, so in byte order
  };
  explicit FileTree(std::shared_ptr<const Node> root, const Node* top) : root_(std::move(root)), top_(top) {}
  util::Status find(const std::string& op, const std::string& path, const Node*& out) const;
  util::Status walk(const std::string& path, const std::string& name, const Node& n, const WalkFunc& fn) const;
  static FileInfo info(const std::string& name, const Node& n);

  std::shared_ptr<const Node> root_;  // owns the nodes; shared by sub-trees
  const Node* top_ = nullptr;         // this tree's top folder within root_
};

}  // namespace install
