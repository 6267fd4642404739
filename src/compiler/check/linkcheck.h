#pragma once
// The strict build's check of local links: every href and src of a written
// page that points inside the site (relative or root-relative) must name a
// file of the output folder, or a folder that holds the index file. The pages
// are read with libxml2's HTML parser in its event (SAX) mode: no tree is made.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/check/link_index.h"
#include "util/thread_pool.h"

namespace compiler {

struct BuildTally;

// The targets of the local links of html, a page written at rel below the
// output folder: resolved against the page as a browser does, without query
// or fragment, percent escapes decoded, as paths below the output folder ("blog/
// post.html"; a folder ends with "/", the root is ""), each once. Links with a
// scheme (http:, mailto:, data:, ...), network paths ("//host/") and pure
// fragments are not local.
std::vector<std::string> LocalLinks(std::string_view html, const std::string& rel);

// Resolves one href or src value against the page at rel; false when it does
// not point inside the site.
bool ResolveLink(std::string_view link, const std::string& rel, std::string& target);

class LinkIndex;

class LinkCheck {
 public:
  // outDir: the folder written, ending as DirDist does. Warnings are counted
  // in tally. With index (incremental watch), the links of the pages checked
  // replace what index knew of them. With cleanUrls (the server of the
  // "watch" section), a link "custom" reaches the page custom.html.
  LinkCheck(std::string outDir, BuildTally* tally, LinkIndex* index = nullptr, bool cleanUrls = false)
      : outDir_(std::move(outDir)), tally_(tally), index_(index), cleanUrls_(cleanUrls) {}
  // From here on, the pages are read on a thread of the pool of their own,
  // beside the page workers, which hand each page over (a few wait at most)
  // and go on: for a build whose workers leave a hardware thread idle.
  // Finish waits for it. Without a thread to be had, the workers read the
  // pages themselves.
  void Beside();
  // Reads the links of page (below the pages folder), just written at out
  // (below the output folder) as html. A link to an output written already
  // passes at once, the others wait for Finish. Called by the page workers,
  // from several threads at once.
  void Check(std::string page, std::string out, std::string html);
  // With an index, after the last Check: the pages that link to one of the
  // outputs removed are checked again from the links the index knows (those
  // checked in this build already are not), and the removed pages are
  // forgotten.
  void Recheck(const std::vector<std::string>& removedPages, const std::vector<std::string>& removedOutputs);
  // After the last page is written: a warning for every waiting link whose
  // target is still missing, "pages/a.html: link to b.html: no such page".
  void Finish();
  // Whether target names a file of the output folder, or a folder with the
  // index file.
  bool Exists(const std::string& target) const;
  // The page at out (below the output folder) had an error and is not
  // written: that error is told, and links to it are not warned of.
  void Unwritten(const std::string& out);
  // The page (as Check names it) is one the build makes itself, written at
  // its own path below the output folder: its warnings name that path and
  // by, what makes it ("the term page of \"go\" (taxonomy ...)").
  void Made(const std::string& page, std::string by);

 private:
  enum : uint8_t { kWritten = 1, kMissing = 2, kChecked = 4 };
  struct Edge {
    uint32_t page, target;
  };
  void read(const std::string& page, const std::string& out, std::string_view html);
  // The thread beside the workers: reads the pages handed over until closed.
  void drain();
  // Whether the output of the path with this id (kNone too) was written in this build.
  bool written(uint32_t id) const;
  uint8_t& state(uint32_t id);
  // Whether the target with that number exists, from the outputs written in
  // this build, then from the output folder; remembered.
  bool found(uint32_t target);
  // Whether the page target (a folder: its index file) has an element with
  // that id; a page not read in this build is read from the output folder.
  bool hasId(uint32_t target, const std::string& id);

  std::string outDir_;
  BuildTally* tally_;
  LinkIndex* index_;
  bool cleanUrls_ = false;
  std::mutex mu_;
  PathTable paths_;             // pages, outputs and targets, each once
  std::vector<uint8_t> states_;  // by number in paths_
  std::deque<Edge> edges_;      // links waiting for Finish (with an index, every link)
  std::vector<uint32_t> checked_;
  std::vector<std::string> forgotten_;
  std::unordered_map<std::string, std::string> made_;  // page -> what makes it; under mu_
  // Links to a part of a page ("b.html#intro"), and the ids of the pages
  // read, sorted, by output.
  struct Part {
    uint32_t page, target;
    std::string id;
  };
  std::vector<Part> parts_;
  std::unordered_map<uint32_t, std::vector<std::string>> ids_;

  // The pages handed over to the thread beside the workers. Not the bounded
  // queue of util/: this hand-off wakes the reader for kWakeAt pages at a
  // time and hands it all that wait at once, where the queue wakes it for
  // each page; on a strict build of 10,000 pages the queue made the whole
  // build 1.18 (4 workers) to 1.24 (1 worker) times slower.
  struct Written {
    std::string page, out, html;
  };
  static constexpr size_t kHanded = 32;  // the most that wait
  static constexpr size_t kWakeAt = 8;   // pages waiting when the reader is woken
  std::mutex handMu_;
  std::condition_variable toReader_, toWorkers_;
  std::deque<Written> handed_;
  bool beside_ = false, closed_ = false, readerWaiting_ = false;
  int workersWaiting_ = 0;
  util::WaitGroup drained_;
};

}  // namespace compiler
