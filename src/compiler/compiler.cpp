#include "compiler/compiler.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "compiler/build.h"
#include "compiler/checks.h"
#include "compiler/diagnostics.h"
#include "compiler/linkcheck.h"
#include "compiler/feeds.h"
#include "compiler/incremental.h"
#include "compiler/output.h"
#include "compiler/pages.h"
#include "compiler/site_index.h"
#include "compiler/sources.h"
#include "compiler/templates.h"
#include "compiler/widgets.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/duration.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/thread_pool.h"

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

PageQueue::PageQueue(size_t capacity) : util::JobQueue<Batch>(capacity, logNotes) {}

namespace {

// Two builds must never empty and fill the output folder at once.
std::mutex buildMu;

// The most pages one batch holds.
constexpr size_t kMaxBatch = 64;

// Builds of one workspace by other processes (a second compile, a watch)
// take turns with this one: an exclusive lock on the workspace folder itself,
// held while the output folder is emptied and filled. No file is made for it.
// A folder that cannot be opened or locked leaves the build unguarded.
class WorkspaceLock {
 public:
  WorkspaceLock() = default;
  WorkspaceLock(const WorkspaceLock&) = delete;
  WorkspaceLock& operator=(const WorkspaceLock&) = delete;
  ~WorkspaceLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the folder lets the lock go
  }
  void Take() {
    fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EWOULDBLOCK) {
      logger::Info("Waiting for another build of this workspace to end...");
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::string RefusedDistMessage(const std::string& reason) {
  return "Refusing to build into output folder " + constants::DirDist + ": " + reason;
}

std::string unsafeDistReason(const std::string& outDir) {
  std::string dist = util::ResolvedPath(outDir.empty() ? constants::DirDist : outDir);
  if (dist == "/") return "it is the filesystem root";
  std::string work = util::ResolvedPath(".");
  if (dist == work) return "it is the workspace";
  if (util::IsWithin(work, dist)) return "it contains the workspace";
  const std::pair<const char*, const std::string*> others[] = {
      {"pages folder", &constants::DirPages},     {"templates folder", &constants::DirTemplates},
      {"widgets folder", &constants::DirWidgets}, {"include folder", &constants::DirInclude},
      {"log folder", &constants::DirLogs},
  };
  for (const auto& [what, dir] : others) {
    std::string o = util::ResolvedPath(*dir);
    if (util::IsWithin(dist, o) || util::IsWithin(o, dist)) return std::string("it overlaps the ") + what + " " + *dir;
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
    util::WorkerPool::Process().RunAndWait(threads, work);
  }
  // What is left, and the folder itself; a failure above fails here again
  // and is reported as a removal of the folder.
  return ClearDistDir(outDir);
}

void compilePage(PageWorker& job, const BuildContext& ctx, const RenderTarget& to, OutputFolders* folders) {
  Page page;
  // A strict build keeps the source for its diagnostics until the page is done.
  std::string source;
  std::optional<SourceCheck> check;
  if (ctx.tally) {
    source.swap(job.content);
    check.emplace(job.path, source);
    CheckUTF8(check->report);
  }
  util::Error e = NewPage(job.path, check ? source : job.content, page, check ? &check->report : nullptr);
  // The page holds what it needs of the file's bytes from here on.
  std::string().swap(job.content);
  if (e) {
    logger::ErrorErr("Unable to Create Page: ", e);
    return;
  }
  page.env = &ctx.env;
  if (constants::SiteLists) page.index = ctx.index;
  PageDeps found;
  if (ctx.deps) page.deps = &found;
  if (check) page.check = &*check;
  page.RenderWidgets();
  if (ctx.index && !IndexPage(page, job.path, *ctx.index, ctx.drafts)) {
    // An update in place drops the output of a page that became a draft.
    if (ctx.deps) ::unlink((to.outDir + OutputName(page.filepath)).c_str());
    return;
  }
  page.Render(to, folders);
  if (ctx.deps) {
    std::lock_guard lock(ctx.recordMu);
    ctx.deps->Record(job.path, std::move(found));
  }
  if (check) FinishPage(*check, ctx.tally);
}

void compileBatch(Batch& batch, const BuildContext& ctx, OutputFolders& folders) {
  PageWorker job;
  RenderTarget to;
  to.outDir = ctx.outDir;
  to.previousDir = ctx.previousDir;
  to.links = ctx.links;
  to.failures = ctx.failures;
  for (std::string& path : batch.paths) {
    job.path = std::move(path);
    if (std::string other = ctx.tally ? ClashingSource(job.path) : std::string(); !other.empty()) {
      ReportClash(job.path, other, ctx.tally);
      continue;
    }
    // A link below the pages folder could publish any file of the machine.
    if (util::Error rerr = util::ReadFileBelow(constants::DirPages, getPagePath(job.path), job.content)) {
      logger::Errorf("Failed to read: %s \xE2\x80\x94 %v", job.path, rerr);
      continue;
    }
    auto start = std::chrono::steady_clock::now();
    compilePage(job, ctx, to, &folders);
    auto took = std::chrono::steady_clock::now() - start;
    logger::Infof("Compiled: %v in %v", job.path, took);
  }
}

void pageWorker(PageQueue& jobs, util::WaitGroup& wg, const BuildContext& ctx) {
  OutputFolders folders;
  while (std::optional<Batch> batch = jobs.Take()) compileBatch(*batch, ctx, folders);
  wg.Done();
}

void dispatchJobs(PageQueue& jobs, int workers, const std::function<void(int)>& start) {
  Batch batch;
  size_t handed = 0;  // pages handed out so far
  // Until the workers start, the batches wait here: as many workers start as
  // there are pages, up to workers.
  std::vector<Batch> held;
  bool started = false;
  auto startWorkers = [&] {
    started = true;
    start(static_cast<int>(std::clamp<size_t>(handed, 1, static_cast<size_t>(workers))));
    for (Batch& b : held) jobs.Push(std::move(b));
    held.clear();
  };
  auto flush = [&] {
    if (batch.notes.empty() && batch.paths.empty()) return;
    handed += batch.paths.size();
    if (started) {
      jobs.Push(std::move(batch));
    } else {
      held.push_back(std::move(batch));
      if (handed >= static_cast<size_t>(workers) || held.size() >= jobs.Capacity()) startWorkers();
    }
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
          if (std::string other = ClashingSource(path); !other.empty() && !constants::SiteStrict) {
            ReportClash(path, other, nullptr);
            return {};
          }  // a strict build's page worker reports it, counted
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
  if (!started) startWorkers();
  jobs.Close();
}

namespace {

// Page work is mostly computing, with short reads and writes: past a few
// threads per hardware thread, more workers only cost memory (each holds a
// page's file and trees) and switching between them. Four per hardware
// thread leave room for file systems that make reads wait.
constexpr int kWorkersPerHardwareThread = 4;

// The num_workers setting as the build uses it: a count of 0 or less (which
// would leave the queue without a taker) is one per hardware thread, and the
// count is held to the ceiling above, saying so when said is set.
int pageWorkers(bool say) {
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int workers = constants::NumPageWorkers;
  if (workers <= 0) workers = cores;
  int ceiling = kWorkersPerHardwareThread * cores;
  if (workers > ceiling) {
    if (say)
      logger::Infof("Using %d page workers instead of %d: at most %d per hardware thread", ceiling, workers,
                    kWorkersPerHardwareThread);
    workers = ceiling;
  }
  return workers;
}

}  // namespace

BuildResult Run() { return Run(BuildOptions{}); }

BuildResult Run(const BuildOptions& opts) {
  std::lock_guard build(buildMu);
  BuildTally tally;
  std::atomic<unsigned> failures{0};
  if (opts.flushCaches) {
    FlushWidgetCache();
    FlushTemplateCache();
  }
  auto start = std::chrono::steady_clock::now();
  logger::Info("Running Compiler...");
  const std::string& outDir = opts.outDir.empty() ? constants::DirDist : opts.outDir;
  std::string unsafe = unsafeDistReason(outDir);
  WorkspaceLock turn;
  if (!unsafe.empty()) {
    // Emptying this folder would destroy sources; nothing is removed or written.
    logger::Error(RefusedDistMessage(unsafe));
  } else {
    turn.Take();
    logger::Infof("Clearing %s folder...", constants::DirDist);
    int workers = pageWorkers(true);
    // The removal is shared by this thread and the workers, a thread per core
    // at most (two at least, the calling thread being idle otherwise).
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int clearing = std::max(2, cores);
    if (workers < clearing) clearing = workers + 1;
    if (util::Error e = clearOutput(outDir, clearing)) {
      logger::ErrorErr("Unable to Clear Dist Dir: ", e);
      ++failures;
    }
    logger::Info("Copying include files...");
    for (const CopyFailure& f : CopyIncludes(outDir)) {
      logger::ErrorErr("Unable to Copy Includes: ", f.err);
      if (f.output) ++failures;
    }

    logger::Info("Creating Page Workers...");
    logger::Infof("Number of Workers: %d", workers);

    SiteIndex ownIndex;
    SiteIndex* index = nullptr;
    if (constants::SiteLists || WantSiteFiles()) {
      index = opts.index ? opts.index : &ownIndex;
      index->Clear();
      // List calls need every page's header before any page is rendered.
      if (constants::SiteLists) index->Scan(std::min(workers, cores) + 1);
    }
    BuildContext ctx{outDir, Environment::Capture(), opts.deps, index, opts.drafts, &failures};
    std::optional<LinkCheck> links;
    if (constants::SiteStrict) {
      ctx.tally = &tally;
      // A full build checks every page: what the last one found goes.
      LinkIndex* known = opts.deps ? opts.deps->Links() : nullptr;
      if (known) known->Clear();
      ctx.links = &links.emplace(outDir, &tally, known);
      // Reading the pages written takes a third of a page's time: a
      // hardware thread the workers leave idle does it beside them.
      if (workers < cores) links->Beside();
      ctx.previousDir = opts.previousOutDir;
    }
    // A few batches per worker wait at most: paths only, never page contents.
    PageQueue jobs(2 * static_cast<size_t>(std::min(workers, 64)) + 2);
    util::WaitGroup wg;
    OutputFolders inlineFolders;  // for the last resort below
    // Called by the walk once it knows how many of the workers have pages to
    // build.
    auto start = [&](int wanted) {
      // Counted before any worker can start and count itself down.
      wg.Add(wanted);
      util::Error err;
      int running = util::WorkerPool::Process().Run(wanted, [&] { pageWorker(jobs, wg, ctx); }, err);
      if (running == wanted) return;
      wg.Add(running - wanted);
      if (running > 0) {
        logger::Errorf("Unable to start all page workers: building with %d of %d: %v", running, wanted, err);
        return;
      }
      logger::Errorf("Unable to start any page worker: building on the dispatching thread: %v", err);
      jobs.SetDirect([&](Batch& b) {
        logNotes(b);
        compileBatch(b, ctx, inlineFolders);
      });
    };
    logger::Info("Dispatching jobs...");
    dispatchJobs(jobs, workers, start);
    wg.Wait();
    if (index) {
      if (!constants::SiteLists) index->Sort();
      failures += WriteSiteFiles(*index, outDir, false);
    }
    if (links) links->Finish();
  }
  util::Duration elapsed = std::chrono::steady_clock::now() - start;
  logger::Infof("Complete: Execution Time %v", elapsed);
  return BuildResult{failures.load(), unsafe, tally.pages.load(), tally.errors.load(), tally.warnings.load(),
                     std::chrono::duration<double>(elapsed).count()};
}

namespace {

// Compiles the pages of plan.redo (below the pages folder) again on the worker
// pool, each written beside its output and renamed into place. A page that
// cannot be read any more is forgotten and its output removed, once every
// worker is done. A strict build checks the links of the pages redone, and
// again those of the pages that link to an output removed.
void redoPages(SiteGraph& graph, const UpdatePlan& plan, const std::string& dist, std::atomic<unsigned>& failures) {
  const std::set<std::string>& rels = plan.redo;
  if (rels.empty() && (!constants::SiteStrict || (plan.removed.empty() && plan.includes.empty()))) return;
  std::vector<std::string> pages(rels.begin(), rels.end());
  // One snapshot of the environment for the pages redone, as a build takes.
  // The watcher's updates write drafts when its full builds do ("drafts" of
  // the "watch" section); the index serves list calls.
  BuildContext ctx{dist, Environment::Capture(), &graph, constants::SiteLists ? &graph.Index() : nullptr,
                   constants::WatchDrafts, &failures};
  BuildTally tally;
  std::optional<LinkCheck> links;
  if (constants::SiteStrict) {
    ctx.tally = &tally;
    ctx.links = &links.emplace(dist, &tally, graph.Links());
  }
  std::atomic<size_t> next{0};
  std::mutex unreadMu;
  std::vector<std::string> unread;
  auto work = [&] {
    PageWorker job;
    RenderTarget to;
    to.outDir = dist;
    to.replace = true;
    to.links = ctx.links;
    to.failures = ctx.failures;
    for (size_t i; (i = next.fetch_add(1)) < pages.size();) {
      job.path = constants::DirPages + pages[i];
      if (util::Error e = util::ReadFileBelow(constants::DirPages, pages[i], job.content)) {
        logger::Errorf("Failed to read: %s \xE2\x80\x94 %v", job.path, e);
        std::lock_guard lock(unreadMu);
        unread.push_back(pages[i]);
        continue;
      }
      to.mode = PageOutputMode(OutputName(pages[i]));
      auto start = std::chrono::steady_clock::now();
      compilePage(job, ctx, to);
      util::Duration took = std::chrono::steady_clock::now() - start;
      logger::Infof("Compiled: %v in %v", job.path, took);
    }
  };
  int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(pageWorkers(false)), pages.size()));
  if (threads > 0) util::WorkerPool::Process().RunAndWait(threads, work);
  std::sort(unread.begin(), unread.end());
  for (const std::string& rel : unread) {
    graph.Forget(rel);
    RemovePageOutput(OutputName(rel), dist);
  }
  if (!links) return;
  std::vector<std::string> gone = plan.removed, outputs;
  gone.insert(gone.end(), unread.begin(), unread.end());
  for (const std::string& rel : gone) outputs.push_back(OutputName(rel));
  // An include removed is an output gone too.
  for (const std::string& rel : plan.includes)
    if (!links->Exists(rel)) outputs.push_back(rel);
  links->Recheck(gone, outputs);
  links->Finish();
}

}  // namespace

void BetweenBuilds(const std::function<void()>& f) {
  std::lock_guard build(buildMu);
  f();
}

bool Update(SiteGraph& graph, const std::vector<std::string>& changed, const std::string& outDir, size_t* redone,
            unsigned* failedOutputs) {
  std::lock_guard build(buildMu);
  const std::string& dist = outDir.empty() ? constants::DirDist : outDir;
  if (!unsafeDistReason(dist).empty()) return false;
  UpdatePlan plan = graph.Plan(changed);
  if (plan.full) return false;
  WorkspaceLock turn;
  turn.Take();
  std::atomic<unsigned> failures{0};
  unsigned copies = 0;
  for (const std::string& rel : plan.removed) RemovePageOutput(OutputName(rel), dist, &copies);
  for (const std::string& rel : plan.includes)
    if (!UpdateIncludes(rel, dist, graph, &copies)) return false;
  failures += copies;
  FlushWidgetCache();
  FlushTemplateCache();
  redoPages(graph, plan, dist, failures);
  if (plan.siteFiles) failures += WriteSiteFiles(graph.Index(), dist, true);
  if (redone) *redone = plan.redo.size();
  if (failedOutputs) *failedOutputs = failures.load();
  return true;
}

}  // namespace compiler
