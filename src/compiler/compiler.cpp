#include "compiler/compiler.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "compiler/pages.h"
#include "compiler/templates.h"
#include "compiler/widgets.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/util.h"

namespace compiler {

bool JobQueue::Send(PageWorker job) {
  std::unique_lock lock(mu_);
  toDispatcher_.wait(lock, [&] { return !slot_ || closed_; });
  if (closed_) return false;
  slot_ = std::move(job);
  unsigned long long mine = ++sent_;
  lock.unlock();
  // Wakes happen outside the lock, so the woken thread does not block on it.
  toWorkers_.notify_one();
  lock.lock();
  // Rendezvous: wait until a worker has taken this very job.
  toDispatcher_.wait(lock, [&] { return taken_ >= mine || closed_; });
  return true;
}

std::optional<PageWorker> JobQueue::Receive() {
  std::unique_lock lock(mu_);
  toWorkers_.wait(lock, [&] { return slot_ || closed_; });
  if (!slot_) return std::nullopt;
  std::optional<PageWorker> job = std::move(slot_);
  slot_.reset();
  ++taken_;
  lock.unlock();
  toDispatcher_.notify_one();  // the one dispatcher
  return job;
}

void JobQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  toWorkers_.notify_all();
  toDispatcher_.notify_all();
}

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard lock(mu_);
  if (--count_ <= 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ <= 0; });
}

namespace {

// Two builds must never empty and fill the output folder at once.
std::mutex buildMu;

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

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

void compilePage(PageWorker& job, OutputFolders* folders, const RenderTarget* target, DependencyRecorder* deps) {
  Page page;
  util::Error e = NewPage(job.Path, job.Content, page);
  // The page holds what it needs of the file's bytes from here on.
  std::string().swap(job.Content);
  if (e) {
    logger::ErrorErr("Unable to Create Page: ", e);
    return;
  }
  PageDeps found;
  if (deps) page.deps = &found;
  page.RenderWidgets();
  page.Render(folders, target);
  if (deps) deps->Record(job.Path, std::move(found));
}

void pageWorker(JobQueue& jobs, WaitGroup& wg, const BuildOptions& opts) {
  OutputFolders folders;
  RenderTarget target;
  target.outDir = opts.outDir;
  while (std::optional<PageWorker> job = jobs.Receive()) {
    auto start = std::chrono::steady_clock::now();
    compilePage(*job, &folders, &target, opts.deps);
    auto took = std::chrono::steady_clock::now() - start;
    logger::Infof("Compiled: %v in %v", job->Path, took);
  }
  wg.Done();
}

void dispatchJobs(JobQueue& jobs, WaitGroup& wg) {
  util::Error err = util::Walk(
      constants::DirPages,
      [&](const std::string& path, const std::string&, util::EntryKind kind, const util::Error& err) -> util::Error {
        if (err) {
          logger::ErrorErr("Unable to scan pages: ", err);
          return err;
        }
        if (kind == util::EntryKind::Dir) {
          logger::Info("Scanning Dir: " + path);
          return {};
        }
        if (endsWith(path, ".html")) {
          PageWorker job;
          if (util::Error rerr = util::ReadFile(path, job.Content)) {
            logger::Errorf("Failed to read: %s \xE2\x80\x94 %v", path, rerr);
            return {};
          }
          job.Path = path;
          jobs.Send(std::move(job));
          return {};
        }
        logger::Warning("Skipping: " + path);
        return {};
      });
  if (err) logger::ErrorErr("Unable to Dispatch Jobs: ", err);
  jobs.Close();
  wg.Done();
}

void Run() { Run(BuildOptions{}); }

void Run(const BuildOptions& opts) {
  std::lock_guard build(buildMu);
  if (opts.flushCaches) {
    FlushWidgetCache();
    FlushTemplateCache();
  }
  auto start = std::chrono::steady_clock::now();
  logger::Info("Running Compiler...");
  std::string unsafe = unsafeDistReason(opts.outDir);
  if (!unsafe.empty()) {
    // Emptying this folder would destroy sources; nothing is removed or written.
    logger::Errorf("Refusing to build into output folder %s: %s", constants::DirDist, unsafe);
  } else {
    logger::Infof("Clearing %s folder...", constants::DirDist);
    if (util::Error e = util::ClearDistDir(opts.outDir)) logger::ErrorErr("Unable to Clear Dist Dir: ", e);
    logger::Info("Copying include files...");
    if (util::Error e = util::CopyIncludes(opts.outDir)) logger::ErrorErr("Unable to Copy Includes: ", e);

    logger::Info("Creating Page Workers...");
    int workers = constants::NumPageWorkers;
    // A count of 0 or less would leave the queue without a taker for ever.
    if (workers <= 0) workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    logger::Infof("Number of Workers: %d", workers);

    JobQueue jobs;
    WaitGroup wg;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers) + 1);
    for (int x = 1; x <= workers; ++x) {
      wg.Add(1);
      threads.emplace_back(pageWorker, std::ref(jobs), std::ref(wg), std::cref(opts));
    }
    wg.Add(1);
    logger::Info("Dispatching jobs...");
    threads.emplace_back(dispatchJobs, std::ref(jobs), std::ref(wg));
    wg.Wait();
    for (std::thread& t : threads) t.join();
  }
  util::Duration elapsed = std::chrono::steady_clock::now() - start;
  logger::Infof("Complete: Execution Time %v", elapsed);
}

}  // namespace compiler
