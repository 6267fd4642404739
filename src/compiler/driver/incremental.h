#pragma once
// Incremental rebuilds. A full build records, per page, what its output turned
// out to depend on (its source, the template it named and every widget file it
// could have read, missing ones included); later rebuilds redo only the outputs
// that a set of changed source paths reaches. A change it cannot account for
// asks for a full build instead. The graph only works out what to do; Update
// (compiler.h) does it, with output.h's steps on the output folder.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compiler/driver/run_options.h"
#include "compiler/driver/output_plan.h"
#include "compiler/check/link_index.h"
#include "compiler/page/pages.h"
#include "compiler/site/search_index.h"
#include "compiler/site/site_index.h"
#include "compiler/site/taxonomy.h"

namespace compiler {

// What a set of changes asks of the output folder. Paths are below their
// source folder.
struct UpdatePlan {
  bool full = false;                  // the changes cannot be accounted for: a full build is needed
  std::set<std::string> redo;         // pages to compile again
  std::vector<std::string> removed;   // pages gone: no page owns their output path any more
  std::vector<std::string> includes;  // include paths to bring up to date in the output
  // With bundle files, paths of pages and includes (which may hide them) at
  // or below which the bundle files are brought up to date, after the includes.
  std::vector<std::string> bundles;
  bool siteFiles = false;             // pages changed: the sitemap and the feed are made again
  // With taxonomies: pages changed, so the term pages are worked out again;
  // with termInputs, templates or widgets changed, which any term page may read.
  bool terms = false;
  bool termInputs = false;
  // Paths below the output folder at or below which a source changed at a
  // path the build writes pages of its own at (AtGeneratedPath): the
  // generated outputs there are written again.
  std::vector<std::string> generated;
};

// Whether rel (below the pages folder when inPages, else the includes
// folder) is at or below a path the build writes pages of its own at: a
// taxonomy's folder, or with pagination, for a file of the pages folder that
// is no page, a folder named as the parts' ("blog/page/"). Such a source may
// clash with the generated outputs (output_plan.h): the update plans them
// again and writes what the plans differ in.
bool AtGeneratedPath(const constants::Features& f, const std::string& rel, bool inPages);

// The pages of the site and what each read. Not shared between threads: the
// build calls Record one page at a time and Update calls the rest.
class SiteGraph : public DependencyRecorder {
 public:
  // The switches of the full build the graph follows, which its updates
  // follow too.
  constants::Features features;
  // Remembers what the page at path (pages folder included) depends on,
  // replacing what was known of it.
  void Record(const std::string& path, PageDeps deps) override;
  // Forgets every page: the next full build records them again.
  void Clear();

  // Works out what the changes to the paths given (as the watcher names them:
  // a source folder joined with the entry's name) ask for. Reads which page
  // files now exist where pages changed, and takes them as the site's pages
  // from now on; writes nothing. full is set for an empty path, a path outside
  // the source folders, a folder of pages that cannot be read, or more pages to
  // redo than an update is worth.
  UpdatePlan Plan(const std::vector<std::string>& changed);

  // True when a page has the output path rel (below the pages folder), or
  // the plan of the generated outputs writes it.
  bool Owns(const std::string& rel) const;
  // True when a page of the pages folder, or one of its parts, has it.
  bool PageOwns(const std::string& rel) const;
  // What the build makes itself at rel or below it, when rel must be a
  // folder for it (a term page, a split page's parts): what a bundle file
  // of that path clashes with; empty when nothing.
  std::string GeneratedBelow(const std::string& rel) const;
  // True when the include rel is not copied: a generated output needs a
  // folder at its path (OutputPlan::Blockers).
  bool Blocked(const std::string& rel) const { return outputs_.Blockers().count(rel) > 0; }
  // Forgets the page rel, which could not be read.
  void Forget(const std::string& rel) {
    pages_.erase(rel);
    index_.Remove(rel);
    dropCopies(rel);
  }
  // The output paths of pictures' copies that no page shows any more
  // (pictures.h), forgotten as they are given.
  std::vector<std::string> TakeUnusedCopies();
  // The parts the page rel was last written in (1: not split), and a new
  // count for it: its part outputs past 1 are owned by the page (Owns).
  size_t Parts(const std::string& rel) const;
  void SetParts(const std::string& rel, size_t count);
  // The site index the full build made (BuildOptions::index), kept up to
  // date by Plan: lists, the sitemap and the feed of later updates read it.
  SiteIndex& Index() { return index_; }
  // The local links of the pages as the last strict check found them.
  LinkIndex* Links() override { return &links_; }
  // What the term pages written last were made from.
  TermState* Terms() override { return &terms_; }
  // The entries of the search index the last build or update wrote.
  SearchEntries* Search() override { return &search_; }
  // The plan of the generated outputs as the last build or update wrote them.
  OutputPlan* Outputs() override { return &outputs_; }
  const OutputPlan& Planned() const { return outputs_; }

 private:
  // The page rel shows none of the copies it showed.
  void dropCopies(const std::string& rel);

  static constexpr uint32_t kNoInputs = 0;  // the empty set: a page not recorded yet
  // The set of inputs of pages whose dependencies are those of deps.
  uint32_t inputSet(const PageDeps& deps);
  // Adds the pages that read a file at or below path (normalised).
  void readersOf(const std::string& path, std::set<std::string>& out) const;
  // Adds the pages whose input set holds an input marked in read (by id).
  void pagesReading(const std::vector<bool>& read, std::set<std::string>& out) const;
  // Adds the pages whose list calls read folder (below the pages folder,
  // ending in "/", "" for the pages folder itself).
  void listersOf(const std::string& folder, std::set<std::string>& out) const;
  // Brings the index up to date with the pages found and removed so far in
  // plan, and adds the pages that list a page that came, went or whose header
  // changed. pageRels are the changed paths below the pages folder.
  void reindex(const std::vector<std::string>& pageRels, UpdatePlan& plan);
  // Adds the pages found at or below rel to plan.redo and those gone to
  // plan.removed; false when the folder cannot be read.
  bool reconcilePages(const std::string& rel, UpdatePlan& plan);

  // Pages share their sets of inputs (one template, the same few widgets), so
  // a page costs its path and one number: 100,000 pages stay a few megabytes.
  std::map<std::string, uint32_t> pages_;          // page path below the pages folder -> its input set
  std::map<std::string, uint32_t> inputs_;         // template or widget file, normalised -> id
  std::vector<std::vector<uint32_t>> sets_{{}};    // input set -> input ids, sorted
  std::vector<bool> setVolatile_{false};           // the set reads a file outside the watched folders
  std::map<std::vector<uint32_t>, uint32_t> setIds_;
  SiteIndex index_;
  LinkIndex links_;
  // The pages split in more than one part, and each part output past the
  // first -> its page.
  std::map<std::string, size_t> parts_;
  std::map<std::string, std::string> partOwners_;
  TermState terms_;
  OutputPlan outputs_;
  SearchEntries search_;
  // Each picture copy written -> the pages that show it, and each page -> its copies.
  std::map<std::string, std::set<std::string>> copyUsers_;
  std::map<std::string, std::vector<std::string>> pageCopies_;
};

}  // namespace compiler
