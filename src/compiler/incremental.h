#pragma once
// Incremental rebuilds. A full build records, per page, what its output turned
// out to depend on (its source, the template it named and every widget file it
// could have read, missing ones included); later rebuilds redo only the outputs
// that a set of changed source paths reaches. A change it cannot account for
// asks for a full build instead.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/pages.h"

namespace compiler {

struct BuildContext;

class SiteGraph : public DependencyRecorder {
 public:
  // Remembers what the page at path (pages folder included) depends on,
  // replacing what was known of it.
  void Record(const std::string& path, PageDeps deps) override;
  // Forgets every page: the next full build records them again.
  void Clear();
  size_t Pages() const;

  // Brings the output folder (DirDist when outDir is empty) up to date with
  // the sources after changes to the paths given (as the watcher names them:
  // a source folder joined with the entry's name). Logs the messages of the
  // pages it compiles. False when the changes cannot be accounted for (an
  // empty path, a path outside the source folders, an include that is neither
  // a file nor a folder, more pages to redo than a full build is worth), and
  // a full build is needed.
  bool Update(const std::vector<std::string>& changed, const std::string& outDir = {});

  // The widget files a call of the widget named name (as written) may read.
  static std::vector<std::string> WidgetFiles(const std::string& name);

 private:
  static constexpr uint32_t kNoInputs = 0;  // the empty set: a page not recorded yet
  // The set of inputs of pages whose dependencies are those of deps.
  uint32_t inputSet(const PageDeps& deps);
  // Adds the pages that read a file at or below path (normalised).
  void readersOf(const std::string& path, std::set<std::string>& out) const;
  bool reconcilePages(const std::string& rel, std::set<std::string>& redo);
  bool reconcileIncludes(const std::string& rel, std::set<std::string>& redo);
  void removeOutput(const std::string& rel);
  void pruneFolders(std::string rel);
  unsigned pageMode(const std::string& rel) const;
  void compile(const std::string& rel);

  // Pages share their sets of inputs (one template, the same few widgets), so
  // a page costs its path and one number: 100,000 pages stay a few megabytes.
  mutable std::mutex mu_;
  std::map<std::string, uint32_t> pages_;          // page path below the pages folder -> its input set
  std::map<std::string, uint32_t> inputs_;         // template or widget file, normalised -> id
  std::vector<std::vector<uint32_t>> sets_{{}};    // input set -> input ids, sorted
  std::vector<bool> setVolatile_{false};           // the set reads a file outside the watched folders
  std::map<std::vector<uint32_t>, uint32_t> setIds_;
  std::string dist_;                               // the output folder of the update under way
  const BuildContext* ctx_ = nullptr;              // the context of the pages being redone
};

// The path with "." and ".." resolved and repeated or trailing separators
// dropped, lexically ("pages/" -> "pages").
std::string NormalPath(const std::string& path);

}  // namespace compiler
