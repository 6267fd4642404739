#include "compiler/driver/build.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "compiler/driver/bundles.h"
#include "compiler/driver/output.h"
#include "compiler/driver/output_plan.h"
#include "compiler/driver/problems.h"
#include "compiler/page/checks.h"
#include "compiler/markup/diagnostics.h"
#include "compiler/page/pages.h"
#include "compiler/site/pagination.h"
#include "compiler/site/search_index.h"
#include "compiler/site/site_index.h"
#include "compiler/site/site_model.h"
#include "compiler/markup/sources.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/duration.h"
#include "util/fs.h"
#include "util/path.h"

namespace compiler {

void WalkNote::Log() const {
  switch (kind) {
    case ScanDir: logger::Infof("Scanning Dir: %v", path); break;
    case Skip: logger::Warningf("Skipping: %v", path); break;
    case ScanError: logger::ErrorErr("Unable to scan pages: ", err); break;
    case DispatchError: logger::ErrorErr("Unable to Dispatch Jobs: ", err); break;
  }
}

namespace {

void logNotes(Batch& b) {
  for (const WalkNote& n : b.notes) n.Log();
  b.notes.clear();
}

// The most pages one batch holds.
constexpr size_t kMaxBatch = 64;

// Page work is mostly computing, with short reads and writes: past a few
// threads per hardware thread, more workers only cost memory (each holds a
// page's file and trees) and switching between them. Four per hardware
// thread leave room for file systems that make reads wait.
constexpr int kWorkersPerHardwareThread = 4;

}  // namespace

PageQueue::PageQueue(size_t capacity) : util::BoundedQueue<Batch>(capacity, logNotes) {}

int hardwareThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

int pageWorkerCount(bool say) {
  int cores = hardwareThreads();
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

bool compilePage(PageJob& job, const BuildContext& ctx, const RenderTarget& to, OutputFolders* folders) {
  Page page;
  // Told when the page is done, before its strict check's report.
  Problems problems;
  struct Teller {
    Problems& list;
    ~Teller() { TellProblems(list); }
  } teller{problems};
  page.problems = &problems;
  // A strict build keeps the source for its diagnostics until the page is done.
  std::string source;
  std::optional<SourceCheck> check;
  if (ctx.tally) {
    source.swap(job.content);
    check.emplace(job.path, source);
    CheckUTF8(check->report);
  }
  const Features& f = *ctx.features;
  util::Status e = NewPage(f, job.path, check ? source : job.content, page, check ? &check->report : nullptr);
  // The page holds what it needs of the file's bytes from here on.
  std::string().swap(job.content);
  if (!e.ok()) {
    TellProblems(problems);
    logger::ErrorErr("Unable to Create Page: ", e);
    return false;
  }
  page.env = &ctx.env;
  SiteModel site;
  if (f.SiteLists) site.index = ctx.index;
  page.site = &site;
  PageDeps found;
  if (ctx.deps) page.deps = &found;
  if (check) page.check = &*check;
  // A page split by its list (pagination.h) is rendered again for each part
  // past the first, from a copy made before its widgets are expanded.
  PagePart plan = PagePartsOf(page);
  std::optional<Page> unexpanded;
  if (plan.Split()) {
    SetPart(page, site, plan);
    if (plan.count > 1) unexpanded.emplace(page);
  }
  page.RenderWidgets();
  if (ctx.search) RecordSearch(page, *ctx.search);
  if (ctx.index && !IndexPage(page, job.path, *ctx.index, ctx.drafts)) {
    if (f.SitePagination) ctx.index->SetParts(page.filepath, 1);
    // An update in place drops the output of a page that became a draft.
    if (ctx.deps) ::unlink((to.outDir + OutputName(f, page.filepath)).c_str());
    return false;
  }
  // Each part has a strict check of its own, starting from the page's
  // findings, so that a page with an error writes none of its parts; the
  // page's report stands for them all.
  RenderWithParts(page, unexpanded ? &*unexpanded : nullptr, plan, to, folders, [&](const Page&) {
    auto c = std::make_unique<SourceCheck>(job.path, source);
    c->list = check->list;
    return c;
  });
  found.parts = plan.count;
  if (f.SitePagination && ctx.index) ctx.index->SetParts(page.filepath, plan.count);
  if (ctx.deps) {
    std::lock_guard lock(ctx.recordMu);
    ctx.deps->Record(job.path, std::move(found));
  }
  TellProblems(problems);
  if (check) FinishPage(*check, ctx.tally);
  return true;
}

bool compileOne(PageJob& job, const std::string& rel, const BuildContext& ctx, const RenderTarget& to,
                OutputFolders* folders, int* built) {
  // A link below the pages folder could publish any file of the machine.
  if (util::Status e = util::ReadFileBelow(constants::DirPages, rel, job.content); !e.ok()) {
    if (util::IsNotRegular(e)) {
      // Warned of here; the log keeps its line.
      WarnSkipped(job.path, ctx.tally);
      logger::LogShown(logger::LevelError, logger::Format("Failed to read: %s \xE2\x80\x94 %v", {job.path, e}), 0);
    }
    else
      logger::Errorf("Failed to read: %s \xE2\x80\x94 %v", job.path, e);
    return false;
  }
  auto start = std::chrono::steady_clock::now();
  if (compilePage(job, ctx, to, folders) && built) ++*built;
  util::Duration took = std::chrono::steady_clock::now() - start;
  logger::Infof("Compiled: %v in %v", job.path, took);
  return true;
}

void compileBatch(Batch& batch, const BuildContext& ctx, OutputFolders& folders) {
  PageJob job;
  RenderTarget to;
  to.outDir = ctx.outDir;
  to.previousDir = ctx.previousDir;
  to.links = ctx.links;
  to.failures = ctx.failures;
  int built = 0;
  const Features& f = *ctx.features;
  for (std::string& path : batch.paths) {
    if (f.SiteBundles && !IsPageSource(f, path)) {
      std::string rel = getPagePath(path);
      if (std::string by = ctx.plan ? ctx.plan->Below(rel) : std::string(); !by.empty()) {
        Diagnostic d = ClashError(by, PageFile(rel), rel, PageFile(rel));
        if (ctx.plan->Producer(rel).empty())
          d.message = PageFile(rel) + " makes the file " + constants::DirDist + rel + " where " + by +
                      " needs a folder: " + PageFile(rel) + " is not written";
        Report(d, ctx.tally);
        continue;
      }
      if (f.SitePagination && util::BaseName(rel) == "page") {
        std::lock_guard lock(ctx.heldMu);
        ctx.held.push_back(std::move(rel));
        continue;
      }
      CopyBundleFile(f, rel, ctx.outDir, ctx.tally, ctx.failures);
      continue;
    }
    job.path = std::move(path);
    if (std::string other = ctx.tally ? ClashingSource(f, job.path) : std::string(); !other.empty()) {
      ReportClash(f, job.path, other, ctx.tally);
      continue;
    }
    compileOne(job, getPagePath(job.path), ctx, to, &folders, &built);
  }
  if (ctx.built && built > 0) ctx.built->fetch_add(built, std::memory_order_relaxed);
}

namespace {

// The page (below the pages folder) whose parts go in the folder rel
// ("blog/page"), as the index knows them; empty when there is none.
std::string partsIn(const std::string& rel, const SiteIndex& index) {
  std::string up = util::ParentOf(rel);
  const std::string bases[] = {util::JoinRel(up, constants::FileIndex), up.empty() ? std::string() : up + ".html"};
  for (const std::string& base : bases)
    for (const PageEntry* e : index.InFolder(util::FolderOf(base), false))
      if (!base.empty() && e->OutputPath() == base && index.Parts(e->path) > 1) return e->path;
  return {};
}

// The bundle files held back: a page's parts win their path.
void copyHeld(const BuildContext& ctx) {
  std::sort(ctx.held.begin(), ctx.held.end());
  for (const std::string& rel : ctx.held) {
    if (std::string owner = ctx.index ? partsIn(rel, *ctx.index) : std::string(); !owner.empty()) {
      Diagnostic d;
      d.file = PageFile(rel);
      d.message = d.file + " makes the file " + constants::DirDist + rel + " where the parts of " + PageFile(owner) +
                  " need a folder: " + d.file + " is not written";
      Report(d, ctx.tally);
      continue;
    }
    CopyBundleFile(*ctx.features, rel, ctx.outDir, ctx.tally, ctx.failures);
  }
  ctx.held.clear();
}

}  // namespace

void pageWorker(PageQueue& jobs, util::WaitGroup& wg, const BuildContext& ctx) {
  OutputFolders folders;
  while (std::optional<Batch> batch = jobs.Take()) compileBatch(*batch, ctx, folders);
  wg.Done();
}

namespace {

// Walks DirPages, calling found(path) for each file a worker takes and
// note(n) for each line the walk owes the log, in walk order.
util::Status walkPages(const Features& f, const std::function<void(std::string)>& found,
                       const std::function<void(WalkNote)>& note) {
  return util::Walk(
      constants::DirPages,
      [&](const std::string& path, const std::string&, util::EntryKind kind, const util::Status& err) -> util::Status {
        if (!err.ok()) {
          note({WalkNote::ScanError, path, err});
          return err;
        }
        if (kind == util::EntryKind::Dir) {
          note({WalkNote::ScanDir, path, {}});
          return {};
        }
        bool page = IsPageSource(f, path);
        if (!page && !f.SiteBundles) {
          note({WalkNote::Skip, path, {}});
          return {};
        }
        if (std::string other = page ? ClashingSource(f, path) : std::string(); !other.empty() && !f.SiteStrict) {
          ReportClash(f, path, other, nullptr);
          return {};
        }  // a strict build's page worker reports it, counted
        // A file beside the pages (a bundle file) travels as a page does: a
        // worker copies it.
        found(path);
        return {};
      });
}

// One worker: the walk hands out each batch as it fills, so that every line
// comes out in the order of a walk that compiles each page as it finds it.
void dispatchInWalkOrder(const Features& f, PageQueue& jobs, const std::function<void(int)>& start) {
  Batch batch;
  size_t handed = 0;
  bool started = false;
  auto flush = [&] {
    if (batch.notes.empty() && batch.paths.empty()) return;
    handed += batch.paths.size();
    if (!started) {
      started = true;
      start(1);
    }
    jobs.Push(std::move(batch));
    batch = Batch();
  };
  auto note = [&](WalkNote n) {
    if (!batch.paths.empty()) flush();
    batch.notes.push_back(std::move(n));
  };
  util::Status err = walkPages(
      f,
      [&](std::string path) {
        batch.paths.push_back(std::move(path));
        size_t limit = std::clamp<size_t>(handed / 8, 1, kMaxBatch);
        if (batch.paths.size() >= limit || jobs.Hungry()) flush();
      },
      note);
  if (!err.ok()) note({WalkNote::DispatchError, {}, err});
  flush();
  if (!started) start(1);
  jobs.Close();
}

}  // namespace

void dispatchJobs(const Features& f, PageQueue& jobs, int workers, const std::function<void(int)>& start) {
  if (workers <= 1) return dispatchInWalkOrder(f, jobs, start);
  // Making a file takes its folder's lock, and the pages of a folder come one
  // after another in the walk: workers handed consecutive pages would all
  // wait on one folder. So the walk lists every path first (paths only, never
  // page contents), the list is cut into one contiguous stretch per worker,
  // and the batches go out taking one from each stretch in turn, so that the
  // workers write into as many different parts of the output as there are
  // of them. Runs taken in walk order from one counter (ParallelFor's way)
  // made a 6-worker build of 100,000 pages in 20 folders 1.66 times slower,
  // nearly all of it system time spent waiting on folder locks.
  // The paths end to end in one string, where each ends: a path costs its
  // bytes and eight more.
  std::string all;
  std::vector<size_t> ends;
  std::vector<std::pair<size_t, WalkNote>> notes;  // each note, with the count of paths before it
  util::Status err = walkPages(
      f,
      [&](std::string path) {
        all += path;
        ends.push_back(all.size());
      },
      [&](WalkNote n) { notes.emplace_back(ends.size(), std::move(n)); });
  if (!err.ok()) notes.emplace_back(ends.size(), WalkNote{WalkNote::DispatchError, {}, err});
  size_t n = ends.size();
  int running = static_cast<int>(std::clamp<size_t>(n, 1, static_cast<size_t>(workers)));
  start(running);
  // Small batches where there are few pages, so that they are still shared.
  size_t size = std::clamp<size_t>(n / (8 * static_cast<size_t>(running)), 1, kMaxBatch);
  std::vector<size_t> at(running), end(running);
  for (int w = 0; w < running; ++w) {
    at[w] = n * w / running;
    end[w] = n * (w + 1) / running;
  }
  // A batch carries every note not yet handed out that comes before its last
  // page in the walk: each note is logged before any page that follows it,
  // and all in walk order.
  size_t nextNote = 0;
  auto push = [&](size_t from, size_t to) {
    Batch b;
    for (; nextNote < notes.size() && notes[nextNote].first < to; ++nextNote)
      b.notes.push_back(std::move(notes[nextNote].second));
    for (size_t i = from; i < to; ++i) {
      size_t begin = i ? ends[i - 1] : 0;
      b.paths.emplace_back(all, begin, ends[i] - begin);
    }
    jobs.Push(std::move(b));
  };
  for (bool more = true; more;) {
    more = false;
    for (int w = 0; w < running; ++w) {
      if (at[w] >= end[w]) continue;
      size_t to = std::min(end[w], at[w] + size);
      push(at[w], to);
      at[w] = to;
      more = true;
    }
  }
  // The notes after the last page (and all of them with no page).
  if (nextNote < notes.size()) {
    Batch b;
    for (; nextNote < notes.size(); ++nextNote) b.notes.push_back(std::move(notes[nextNote].second));
    jobs.Push(std::move(b));
  }
  jobs.Close();
}

void compileAll(const BuildContext& ctx, int workers) {
  // A few batches per worker wait at most: paths only, never page contents.
  PageQueue jobs(2 * static_cast<size_t>(std::min(workers, 64)) + 2);
  util::WaitGroup wg;
  OutputFolders inlineFolders;  // for the last resort below
  // Called by the walk once it knows how many of the workers have pages to
  // build.
  auto start = [&](int wanted) {
    // Counted before any worker can start and count itself down.
    wg.Add(wanted);
    util::Status err;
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
  dispatchJobs(*ctx.features, jobs, workers, start);
  wg.Wait();
  copyHeld(ctx);
}

}  // namespace compiler
