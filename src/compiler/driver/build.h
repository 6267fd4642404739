#pragma once
// The page dispatch, private to the compiler and shared by the full build
// (compiler.cpp) and the incremental update (update.cpp): the batches the
// walk of the pages folder hands out, the queue between the walk and the page
// workers (who run on util::WorkerPool's threads), what every page of one
// build shares, and compileOne, the one way a page is read and compiled. The
// public entry points are in compiler.h.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "compiler/driver/run_options.h"
#include "compiler/page/environment.h"
#include "util/result.h"
#include "util/thread_pool.h"

namespace compiler {

class OutputPlan;
class SearchEntries;

struct BuildTally;
class LinkCheck;
struct OutputFolders;
struct RenderTarget;

// One page job: the path as the walk found it and, once the worker has read
// it, the whole file.
struct PageJob {
  std::string path;
  std::string content;
};

// A line the walk owes the log. It travels with the pages so that, with one
// worker, every line comes out in the order of a walk that compiles each page
// as it finds it.
struct WalkNote {
  enum Kind { ScanDir, Skip, ScanError, DispatchError };
  Kind kind;
  std::string path;  // the folder or file; unused for DispatchError
  util::Status err;   // for ScanError and DispatchError
  void Log() const;
};

// A stretch of the walk: the notes that came before its pages, then the page
// paths in walk order.
struct Batch {
  std::vector<WalkNote> notes;
  std::vector<std::string> paths;
};

// The queue between the walk and the page workers. It holds a few batches
// at most: the walk waits when it is full, so only paths wait, never page
// contents. Each batch's notes are logged as a worker takes it, under the
// queue's lock, so notes of later batches never come first.
class PageQueue : public util::BoundedQueue<Batch> {
 public:
  explicit PageQueue(size_t capacity);
};

// What every page of one build shares.
struct BuildContext {
  // The build's "site" and "watch" switches, resolved.
  const constants::Features* features = &constants::kNoSections;
  std::string outDir;                  // the folder written, ending as DirDist does
  Environment env;                     // the environment as the build started
  DependencyRecorder* deps = nullptr;  // told what each page depends on, when set
  SiteIndex* index = nullptr;          // the site index, with lists, the sitemap or the feed on
  bool drafts = false;                 // draft pages are written too
  std::atomic<unsigned>* failures = nullptr;  // counts the pages that could not be written, when set
  std::atomic<int>* built = nullptr;  // counts the pages rendered, once per batch, when set
  // A strict build: its counts, its check of local links and the folder of
  // the last good output (see RenderTarget).
  BuildTally* tally = nullptr;
  LinkCheck* links = nullptr;
  std::string previousDir;
  // The outputs the build makes itself, which a bundle file must not take.
  const OutputPlan* plan = nullptr;
  // With search on, where each published page's entry of the index goes.
  SearchEntries* search = nullptr;
  mutable std::mutex recordMu;         // one page at a time tells deps
  // With pagination, the bundle files named as the parts' folder ("blog/page"),
  // copied once every page is written unless a page's parts took the path.
  mutable std::mutex heldMu;
  mutable std::vector<std::string> held;
};

// The num_workers setting as the build uses it: a count of 0 or less (which
// would leave the queue without a taker) is one per hardware thread, and the
// count is held to four per hardware thread, saying so when say is set.
int pageWorkerCount(bool say);
// One per hardware thread, at least one.
int hardwareThreads();

// Compiles every page of DirPages with workers page workers on the pool:
// the walk of this thread hands them the paths (dispatchJobs), and it
// returns when every page is done. Without a pool thread to be had, the
// pages are built on this thread.
void compileAll(const BuildContext& ctx, int workers);

// Walks DirPages on the calling thread and hands the page paths and the
// walk's notes to jobs in batches; closes jobs when done. With one worker the
// batches go out as the walk fills them, small ones first. With more, the
// walk lists every path first and the batches go out one from each of
// workers contiguous stretches of the list in turn, so that the workers write
// into different output folders at a time; the notes still come in walk
// order, each before the pages after it. start(n) is called once, with as
// many as there are pages (at least one, at most workers), before the first
// batch is queued: it starts the n workers.
void dispatchJobs(const constants::Features& f, PageQueue& jobs, int workers, const std::function<void(int)>& start);
// Compiles the batches of jobs until it is closed and empty, then counts wg
// down.
void pageWorker(PageQueue& jobs, util::WaitGroup& wg, const BuildContext& ctx);
// Reads and compiles the pages of one batch, logging "Compiled" for each page
// that was read. folders remembers the output folders this worker made.
void compileBatch(Batch& batch, const BuildContext& ctx, OutputFolders& folders);
// Reads the page file rel below DirPages (job.path names it as the log
// does), compiles it and logs "Compiled: <path> in <time>". False, with
// "Failed to read: " logged, when the file cannot be read. built, when
// given, counts the page when it was rendered.
bool compileOne(PageJob& job, const std::string& rel, const BuildContext& ctx, const RenderTarget& to,
                OutputFolders* folders = nullptr, int* built = nullptr);
// Loads, expands and renders one page that has been read: false when it
// could not be made, or is a draft the build leaves out.
bool compilePage(PageJob& job, const BuildContext& ctx, const RenderTarget& to, OutputFolders* folders = nullptr);

}  // namespace compiler
