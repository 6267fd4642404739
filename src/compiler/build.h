#pragma once
// The moving parts of a build, private to the compiler: the batches the walk
// of the pages folder hands out, the queue between the walk and the page
// workers, the pool of threads the workers run on and what every page of one
// build shares. The public entry points are in compiler.h.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/environment.h"
#include "util/error.h"

namespace compiler {

struct OutputFolders;
struct RenderTarget;

// One page job: the path as the walk found it and, once the worker has read
// it, the whole file.
struct PageWorker {
  std::string Path;
  std::string Content;
};

// A line the walk owes the log. It travels with the pages so that, with one
// worker, every line comes out in the order of a walk that compiles each page
// as it finds it.
struct WalkNote {
  enum Kind { ScanDir, Skip, ScanError, DispatchError };
  Kind kind;
  std::string path;  // the folder or file; unused for DispatchError
  util::Error err;   // for ScanError and DispatchError
  void Log() const;
};

// A stretch of the walk: the notes that came before its pages, then the page
// paths in walk order.
struct Batch {
  std::vector<WalkNote> notes;
  std::vector<std::string> paths;
};

// The queue between the walk and the page workers. It holds at most capacity
// batches: the walk waits when it is full, so only paths wait, never page
// contents, and no more of them than a few batches per worker. A worker is
// woken only when it waits for a batch and the walk only when it waits for
// room: one wake-up per batch at most, not one per page.
class JobQueue {
 public:
  explicit JobQueue(size_t capacity) : cap_(capacity < 1 ? 1 : capacity) {}

  // Queues b, waiting while the queue is full; false when it was closed.
  // With a direct consumer set, runs it on b instead.
  bool Push(Batch b);
  // The next batch, with its notes already logged: they are logged under the
  // queue's lock, so notes of later batches never come first. Nothing once
  // the queue is closed and empty.
  std::optional<Batch> Take();
  void Close();
  // True while a worker waits for a batch: the walk then hands out what it
  // has instead of filling a batch.
  bool Hungry() const { return waiting_.load(std::memory_order_relaxed) > 0; }
  // Makes Push hand each batch to consume at once, on the pushing thread:
  // the build's last resort when no worker thread could be started.
  void SetDirect(std::function<void(Batch&)> consume) { direct_ = std::move(consume); }

 private:
  std::mutex mu_;
  std::condition_variable toWorkers_;  // a batch was queued, or the queue closed
  std::condition_variable toWalk_;     // room was made
  std::deque<Batch> q_;
  size_t cap_;
  std::atomic<int> waiting_{0};  // workers waiting in Take
  bool walkWaiting_ = false;
  bool closed_ = false;
  std::function<void(Batch&)> direct_;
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

// Threads that live as long as their pool and run tasks, so that a rebuild
// starts no thread. The pool grows to the largest number of threads asked
// for at once and never shrinks.
class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops every thread once its task is done, and joins it.
  ~WorkerPool();

  // Hands task to n threads, starting those that are missing. Returns how
  // many were handed it; when fewer than n, err says why the next thread
  // could not be started.
  int Run(int n, const std::function<void()>& task, util::Error& err);

  // The process's pool. It is never destroyed: exiting never waits for a
  // build under way on another thread.
  static WorkerPool& Process();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

// What every page of one build shares.
struct BuildContext {
  std::string outDir;                  // the folder written, ending as DirDist does
  Environment env;                     // the environment as the build started
  DependencyRecorder* deps = nullptr;  // told what each page depends on, when set
  std::atomic<unsigned>* failures = nullptr;  // counts the pages that could not be written, when set
};

// Walks DirPages on the calling thread and hands the page paths and the
// walk's notes to jobs in batches; closes jobs when the walk ends. workers is
// the number of workers taking from jobs: batches start small and grow, so
// that a small site is still shared among them.
void dispatchJobs(JobQueue& jobs, int workers);
// Compiles the batches of jobs until it is closed and empty, then counts wg
// down.
void pageWorker(JobQueue& jobs, WaitGroup& wg, const BuildContext& ctx);
// Reads and compiles the pages of one batch, logging "Compiled" for each page
// that was read. folders remembers the output folders this worker made.
void compileBatch(Batch& batch, const BuildContext& ctx, OutputFolders& folders);
// Loads, expands and renders one page that has been read.
void compilePage(PageWorker& job, const BuildContext& ctx, const RenderTarget& to, OutputFolders* folders = nullptr);

// Whether e says the output could not be written (no space, a file size or
// quota limit, a read-only or failing disk), rather than that a source was
// missing or odd.
bool outputFault(const util::Error& e);

// Empties outDir as ClearDistDir does, the removal of its entries
// shared by threads threads: this one and pool threads.
util::Error clearOutput(const std::string& outDir, int threads);


}  // namespace compiler
