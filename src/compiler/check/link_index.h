#pragma once
// What the strict build's link check keeps: paths interned once each, and,
// under incremental watch, the local links of every page as the last check
// found them, so that the pages linking to a removed page are checked again.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace compiler {

// Paths, each held once: a path is a number from then on. The text lives in
// blocks that never move, so a site's 100,000 paths cost a few megabytes.
class PathTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The number of path, added when new.
  uint32_t Id(std::string_view path);
  // The number of path, or kNone.
  uint32_t Find(std::string_view path) const;
  std::string_view Name(uint32_t id) const { return names_[id]; }
  size_t Size() const { return names_.size(); }
  void Clear();

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_ = nullptr;  // the block being filled
  size_t used_ = 0;        // of block_
  std::vector<std::string_view> names_;
  std::unordered_map<std::string_view, uint32_t> ids_;
};

// The local links of the site's pages: which page (below the pages folder)
// links to which target (below the output folder). Used under the build's
// lock only.
class LinkIndex {
 public:
  // Forgets the links of pages.
  void Forget(const std::vector<std::string>& pages);
  void Add(std::string_view page, std::string_view target);
  // The pages that link to one of targets, each with all its targets.
  std::vector<std::pair<std::string, std::vector<std::string>>> LinkingTo(
      const std::vector<std::string>& targets) const;
  void Clear();

 private:
  struct Edge {
    uint32_t page, target;
  };
  PathTable paths_;  // pages and targets alike
  std::vector<Edge> edges_;
};

}  // namespace compiler
