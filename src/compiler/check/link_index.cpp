/*
 * Interns paths as numbers and keeps page-to-target links as pairs of those numbers, so links are
 * compared without touching text. Adding a link interns both ends, while forgetting and querying
 * only look paths up and so never grow the table. Numbers stay valid until the table is cleared,
 * which the index does together with its links.
 */
#include "compiler/check/link_index.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace compiler {

uint32_t PathTable::Id(std::string_view path) {
  if (auto it = ids_.find(path); it != ids_.end()) return it->second;
  char* at;
  if (path.size() > kBlock / 4) {
    // A long path has a block of its own.
    blocks_.push_back(std::make_unique<char[]>(path.size()));
    // The shared block and its fill mark stay untouched, so later short paths go on filling it.
    at = blocks_.back().get();
  } else {
    // With 65,530 bytes used, a 10-byte path opens a new block and the last 6 bytes stay unused.
    if (!block_ || used_ + path.size() > kBlock) {
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      block_ = blocks_.back().get();
      used_ = 0;
    }
    at = block_ + used_;
    used_ += path.size();
  }
  if (!path.empty()) std::memcpy(at, path.data(), path.size());
  // The view must be of the copy, as the table keeps it after the caller's text is gone.
  std::string_view name(at, path.size());
  uint32_t id = static_cast<uint32_t>(names_.size());
  names_.push_back(name);
  ids_.emplace(name, id);
  return id;
}

uint32_t PathTable::Find(std::string_view path) const {
  auto it = ids_.find(path);
  return it == ids_.end() ? kNone : it->second;
}

void PathTable::Clear() {
  ids_.clear();
  names_.clear();
  blocks_.clear();
  block_ = nullptr;
  used_ = 0;
}

void LinkIndex::Forget(const std::vector<std::string>& pages) {
  std::unordered_set<uint32_t> gone;
  for (const std::string& p : pages)
    if (uint32_t id = paths_.Find(p); id != PathTable::kNone) gone.insert(id);
  if (gone.empty()) return;
  std::erase_if(edges_, [&](const Edge& e) { return gone.count(e.page) != 0; });
}

void LinkIndex::Add(std::string_view page, std::string_view target) {
  uint32_t p = paths_.Id(page);
  edges_.push_back({p, paths_.Id(target)});
}

std::vector<std::pair<std::string, std::vector<std::string>>> LinkIndex::LinkingTo(
    const std::vector<std::string>& targets) const {
  std::unordered_set<uint32_t> wanted, pages;
  for (const std::string& t : targets)
    if (uint32_t id = paths_.Find(t); id != PathTable::kNone) wanted.insert(id);
  if (wanted.empty()) return {};
  for (const Edge& e : edges_)
    if (wanted.count(e.target)) pages.insert(e.page);
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  if (pages.empty()) return out;
  std::unordered_map<uint32_t, size_t> at;
  // A second pass gathers the other targets too: with a→x and a→y, asking for x gives a with both.
  for (const Edge& e : edges_) {
    if (!pages.count(e.page)) continue;
    auto [it, fresh] = at.emplace(e.page, out.size());
    if (fresh) out.emplace_back(std::string(paths_.Name(e.page)), std::vector<std::string>());
    out[it->second].second.emplace_back(paths_.Name(e.target));
  }
  std::sort(out.begin(), out.end());
  return out;
}

void LinkIndex::Clear() {
  edges_.clear();
  edges_.shrink_to_fit();
  paths_.Clear();
}

}  // namespace compiler
