#pragma once
// The build: empties the output folder, copies the includes and compiles every
// page of the pages folder with the page worker pool.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "util/error.h"

namespace compiler {

struct OutputFolders;
struct PageDeps;
struct RenderTarget;

// Told, during a build, what each page's output depends on.
class DependencyRecorder {
 public:
  virtual ~DependencyRecorder() = default;
  // path is the page file as the walk found it (pages folder included). Called
  // from the page workers, so at once from several threads.
  virtual void Record(const std::string& path, PageDeps deps) = 0;
};

struct BuildOptions {
  std::string outDir;                  // the folder written; empty: the DirDist setting
  bool flushCaches = false;            // empty the template and widget caches first (the watcher's rebuilds)
  DependencyRecorder* deps = nullptr;  // told what every page depends on, when set
};

// One page job: the path as the walk found it and the whole file.
struct PageWorker {
  std::string Path;
  std::string Content;
};

// A queue of jobs without buffer: Send waits until a worker has taken the job,
// so the dispatcher holds at most one file beside those being compiled.
class JobQueue {
 public:
  // Hands job to a receiver; false when the queue was closed first.
  bool Send(PageWorker job);
  // The next job, or nothing once the queue is closed and empty.
  std::optional<PageWorker> Receive();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable toWorkers_;     // a job is in the slot, or the queue closed
  std::condition_variable toDispatcher_;  // the slot was emptied
  std::optional<PageWorker> slot_;
  unsigned long long sent_ = 0, taken_ = 0;
  bool closed_ = false;
};

// A counter that Run waits on until it is back at 0.
class WaitGroup {
 public:
  void Add(int n);
  void Done();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// One full build; every failure is logged. Calls from several threads are
// serialised: a build waits for the one under way to end.
void Run();
// Flushes (when asked) and builds under one lock. Log texts name the DirDist
// setting even when outDir differs.
void Run(const BuildOptions& opts);

// Walks DirPages and queues one job per page file; closes the queue and
// counts the wait group down on every way out.
void dispatchJobs(JobQueue& jobs, WaitGroup& wg);
// Compiles jobs until the queue is closed and empty, then counts down.
void pageWorker(JobQueue& jobs, WaitGroup& wg, const BuildOptions& opts);
// Loads, expands and renders one page; records what it depends on when
// opts.deps is set.
void compilePage(PageWorker& job, OutputFolders* folders = nullptr, const RenderTarget* target = nullptr,
                 DependencyRecorder* deps = nullptr);

// Why DirDist must not be emptied (it is the workspace, holds it, is the
// filesystem root, or overlaps a source folder or the log folder); empty when
// it is safe.
std::string unsafeDistReason(const std::string& outDir = {});

}  // namespace compiler
