#include "compiler/compiler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "compiler/build.h"
#include "compiler/output.h"
#include "compiler/pages.h"
#include "compiler/sources.h"
#include "compiler/templates.h"
#include "compiler/widgets.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/util.h"

namespace compiler {

void WalkNote::Log() const {
  switch (kind) {
    case ScanDir: logger::Info("Scanning Dir: " + path); break;
    case Skip: logger::Warning("Skipping: " + path); break;
    case ScanError: logger::ErrorErr("Unable to scan pages: ", err); break;
    case DispatchError: logger::ErrorErr("Unable to Dispatch Jobs: ", err); break;
  }
}

namespace {

void logNotes(Batch& b) {
  for (const WalkNote& n : b.notes) n.Log();
  b.notes.clear();
}

}  // namespace

bool JobQueue::Push(Batch b) {
  if (direct_) {
    direct_(b);
    return true;
  }
  std::unique_lock lock(mu_);
  if (q_.size() >= cap_ && !closed_) {
    walkWaiting_ = true;
    toWalk_.wait(lock, [&] { return q_.size() < cap_ || closed_; });
    walkWaiting_ = false;
  }
  if (closed_) return false;
  q_.push_back(std::move(b));
  bool wake = waiting_.load(std::memory_order_relaxed) > 0;
  lock.unlock();
  // Wakes happen outside the lock, so the woken thread does not block on it.
  if (wake) toWorkers_.notify_one();
  return true;
}

std::optional<Batch> JobQueue::Take() {
  std::unique_lock lock(mu_);
  if (q_.empty() && !closed_) {
    waiting_.fetch_add(1, std::memory_order_relaxed);
    toWorkers_.wait(lock, [&] { return !q_.empty() || closed_; });
    waiting_.fetch_sub(1, std::memory_order_relaxed);
  }
  if (q_.empty()) return std::nullopt;
  std::optional<Batch> b(std::move(q_.front()));
  q_.pop_front();
  logNotes(*b);
  bool wake = walkWaiting_;
  lock.unlock();
  if (wake) toWalk_.notify_one();
  return b;
}

void JobQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  toWorkers_.notify_all();
  toWalk_.notify_all();
}

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (count_ <= 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ <= 0; });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

WorkerPool& WorkerPool::Process() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

void WorkerPool::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing is left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

int WorkerPool::Run(int n, const std::function<void()>& task, util::Error& err) {
  if (n <= 0) return 0;
  std::unique_lock lock(mu_);
  // std::thread reports a thread the system cannot start by throwing; the
  // threads started so far do the work.
  try {
    while (threads_.size() < static_cast<size_t>(n)) threads_.emplace_back([this] { loop(); });
  } catch (const std::system_error& e) {
    err = util::Error(e.code().message());
  } catch (const std::exception& e) {
    err = util::Error(e.what());
  }
  int k = static_cast<int>(std::min(threads_.size(), static_cast<size_t>(n)));
  for (int i = 0; i < k; ++i) tasks_.push_back(task);
  lock.unlock();
  if (k == 1) cv_.notify_one();
  else cv_.notify_all();
  return k;
}

namespace {

// Two builds must never empty and fill the output folder at once.
std::mutex buildMu;

// The most pages one batch holds.
constexpr size_t kMaxBatch = 64;

// The absolute path with symbolic links of its existing part resolved, without
// a trailing separator ("/" stays "/").
std::string resolved(const std::string& p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p.empty() ? "." : p, ec);
  std::filesystem::path c = std::filesystem::weakly_canonical(a, ec);
  if (ec) c = a.lexically_normal();
  std::string s = c.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// True when inner is outer or lies below it.
bool within(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  if (outer == "/") return true;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

}  // namespace

std::string unsafeDistReason(const std::string& outDir) {
  std::string dist = resolved(outDir.empty() ? constants::DirDist : outDir);
  if (dist == "/") return "it is the filesystem root";
  std::string work = resolved(".");
  if (dist == work) return "it is the workspace";
  if (within(work, dist)) return "it contains the workspace";
  const std::pair<const char*, const std::string*> others[] = {
      {"pages folder", &constants::DirPages},     {"templates folder", &constants::DirTemplates},
      {"widgets folder", &constants::DirWidgets}, {"include folder", &constants::DirInclude},
      {"log folder", &constants::DirLogs},
  };
  for (const auto& [what, dir] : others) {
    std::string o = resolved(*dir);
    if (within(dist, o) || within(o, dist)) return std::string("it overlaps the ") + what + " " + *dir;
  }
  return {};
}

util::Error clearOutput(const std::string& outDir, int threads) {
  std::vector<std::string> entries;
  if (threads > 1 && !util::MakeDir(outDir)) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(outDir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      entries.push_back(it->path().string());
  }
  if (entries.size() > 1) {
    // One entry at a time: each thread empties a folder of its own, where the
    // removals do not wait for each other.
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next.fetch_add(1)) < entries.size();) {
        std::error_code ec;
        std::filesystem::remove_all(entries[i], ec);
      }
    };
    WaitGroup wg;
    wg.Add(threads - 1);
    util::Error ignored;
    int helpers = WorkerPool::Process().Run(threads - 1, [&] {
      work();
      wg.Done();
    }, ignored);
    wg.Add(helpers - (threads - 1));
    work();
    wg.Wait();
  }
  // What is left, and the folder itself; a failure above fails here again
  // and is reported as a removal of the folder.
  return ClearDistDir(outDir);
}

bool outputFault(const util::Error& e) {
  switch (e.Code()) {
    case ENOSPC: case EFBIG: case EDQUOT: case EIO: case EROFS: return true;
    default: return false;
  }
}

void compilePage(PageWorker& job, const BuildContext& ctx, const RenderTarget& to, OutputFolders* folders) {
  Page page;
  util::Error e = NewPage(job.Path, job.Content, page);
  // The page holds what it needs of the file's bytes from here on.
  std::string().swap(job.Content);
  if (e) {
    logger::ErrorErr("Unable to Create Page: ", e);
    return;
  }
  page.env = &ctx.env;
  PageDeps found;
  if (ctx.deps) page.deps = &found;
  page.RenderWidgets();
  page.Render(to, folders);
  if (ctx.deps) ctx.deps->Record(job.Path, std::move(found));
}

void compileBatch(Batch& batch, const BuildContext& ctx, OutputFolders& folders) {
  PageWorker job;
  RenderTarget to;
  to.outDir = ctx.outDir;
  to.failures = ctx.failures;
  for (std::string& path : batch.paths) {
    job.Path = std::move(path);
    if (util::Error rerr = util::ReadFile(job.Path, job.Content)) {
      logger::Errorf("Failed to read: %s \xE2\x80\x94 %v", job.Path, rerr);
      continue;
    }
    auto start = std::chrono::steady_clock::now();
    compilePage(job, ctx, to, &folders);
    auto took = std::chrono::steady_clock::now() - start;
    logger::Infof("Compiled: %v in %v", job.Path, took);
  }
}

void pageWorker(JobQueue& jobs, WaitGroup& wg, const BuildContext& ctx) {
  OutputFolders folders;
  while (std::optional<Batch> batch = jobs.Take()) compileBatch(*batch, ctx, folders);
  wg.Done();
}

void dispatchJobs(JobQueue& jobs, int workers) {
  Batch batch;
  size_t handed = 0;  // pages handed out so far
  auto flush = [&] {
    if (batch.notes.empty() && batch.paths.empty()) return;
    handed += batch.paths.size();
    jobs.Push(std::move(batch));
    batch = Batch();
  };
  // A note comes before the pages of its batch: one found after pages starts
  // the next batch.
  auto note = [&](WalkNote n) {
    if (!batch.paths.empty()) flush();
    batch.notes.push_back(std::move(n));
  };
  // Small batches first, so that a small site is still shared among the
  // workers; from a few batches per worker on, full ones.
  size_t share = 8 * static_cast<size_t>(std::max(1, workers));
  util::Error err = util::Walk(
      constants::DirPages,
      [&](const std::string& path, const std::string&, util::EntryKind kind, const util::Error& err) -> util::Error {
        if (err) {
          note({WalkNote::ScanError, path, err});
          return err;
        }
        if (kind == util::EntryKind::Dir) {
          note({WalkNote::ScanDir, path, {}});
          return {};
        }
        if (IsPageSource(path)) {
          batch.paths.push_back(path);
          size_t limit = std::clamp<size_t>(handed / share, 1, kMaxBatch);
          if (batch.paths.size() >= limit || jobs.Hungry()) flush();
          return {};
        }
        note({WalkNote::Skip, path, {}});
        return {};
      });
  if (err) note({WalkNote::DispatchError, {}, err});
  flush();
  jobs.Close();
}

void Run() { Run(BuildOptions{}); }

BuildResult Run(const BuildOptions& opts) {
  std::lock_guard build(buildMu);
  std::atomic<unsigned> failures{0};
  if (opts.flushCaches) {
    FlushWidgetCache();
    FlushTemplateCache();
  }
  auto start = std::chrono::steady_clock::now();
  logger::Info("Running Compiler...");
  const std::string& outDir = opts.outDir.empty() ? constants::DirDist : opts.outDir;
  std::string unsafe = unsafeDistReason(outDir);
  if (!unsafe.empty()) {
    // Emptying this folder would destroy sources; nothing is removed or written.
    logger::Errorf("Refusing to build into output folder %s: %s", constants::DirDist, unsafe);
  } else {
    logger::Infof("Clearing %s folder...", constants::DirDist);
    int workers = constants::NumPageWorkers;
    // A count of 0 or less would leave the queue without a taker for ever.
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (workers <= 0) workers = cores;
    // The removal is shared by this thread and the workers, a thread per core
    // at most (two at least, the calling thread being idle otherwise).
    int clearing = std::max(2, cores);
    if (workers < clearing) clearing = workers + 1;
    if (util::Error e = clearOutput(outDir, clearing)) {
      logger::ErrorErr("Unable to Clear Dist Dir: ", e);
      ++failures;
    }
    logger::Info("Copying include files...");
    if (util::Error e = CopyIncludes(outDir)) {
      logger::ErrorErr("Unable to Copy Includes: ", e);
      if (outputFault(e)) ++failures;
    }

    logger::Info("Creating Page Workers...");
    logger::Infof("Number of Workers: %d", workers);

    BuildContext ctx{outDir, Environment::Capture(), opts.deps, &failures};
    // A few batches per worker wait at most: paths only, never page contents.
    JobQueue jobs(2 * static_cast<size_t>(std::min(workers, 64)) + 2);
    WaitGroup wg;
    // Counted before any worker can start and count itself down.
    wg.Add(workers);
    util::Error err;
    OutputFolders inlineFolders;  // for the last resort below
    int running = WorkerPool::Process().Run(workers, [&] { pageWorker(jobs, wg, ctx); }, err);
    if (running < workers) {
      wg.Add(running - workers);
      if (running > 0) {
        logger::Errorf("Unable to start all page workers: building with %d of %d: %v", running, workers, err);
      } else {
        logger::Errorf("Unable to start any page worker: building on the dispatching thread: %v", err);
        jobs.SetDirect([&](Batch& b) {
          logNotes(b);
          compileBatch(b, ctx, inlineFolders);
        });
      }
    }
    logger::Info("Dispatching jobs...");
    dispatchJobs(jobs, std::max(1, running));
    wg.Wait();
  }
  util::Duration elapsed = std::chrono::steady_clock::now() - start;
  logger::Infof("Complete: Execution Time %v", elapsed);
  return BuildResult{failures.load()};
}

}  // namespace compiler
