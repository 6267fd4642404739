#include "compiler/driver/compiler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "compiler/driver/build.h"
#include "compiler/markup/diagnostics.h"
#include "compiler/site/feeds.h"
#include "compiler/check/link_index.h"
#include "compiler/check/linkcheck.h"
#include "compiler/driver/output.h"
#include "compiler/driver/output_plan.h"
#include "compiler/driver/problems.h"
#include "compiler/page/pages.h"
#include "compiler/page/pictures.h"
#include "compiler/site/search_index.h"
#include "compiler/site/site_index.h"
#include "compiler/site/site_model.h"
#include "compiler/site/taxonomy.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/duration.h"
#include "util/result.h"
#include "util/fs.h"
#include "util/quote.h"

namespace compiler {

namespace {

// What the stages of one full build share.
struct FullBuild {
  const BuildOptions& opts;
  const std::string& outDir;
  int workers;
  int cores = hardwareThreads();
  std::atomic<unsigned> failures{0};
  BuildTally tally;
  SiteIndex ownIndex;
  SiteIndex* index = nullptr;  // with lists, the sitemap or the feed on
  std::optional<LinkCheck> links;  // with "strict"
  // With taxonomies, from the index: the term pages and what they clash with.
  std::vector<Taxonomy> taxonomies;
  std::vector<Diagnostic> termProblems;
  std::vector<Diagnostic> siteProblems;  // the sitemap's and the feed's clashes
  OutputPlan plan;
  SearchEntries ownSearch;
  SearchEntries* search = nullptr;  // with search on
};

// Runs one stage of the build and keeps the time it took.
template <class F>
void stage(BuildResult& r, const char* name, F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  r.stages.push_back({name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
}

// Empties the output folder and copies the includes into it.
void clearAndCopy(FullBuild& b) {
  // The removal is shared by this thread and the workers, a thread per core
  // at most (two at least, the calling thread being idle otherwise).
  int clearing = std::max(2, b.cores);
  if (b.workers < clearing) clearing = b.workers + 1;
  if (util::Status e = ClearOutput(b.outDir, clearing); !e.ok()) {
    logger::ErrorErr("Unable to Clear Dist Dir: ", e);
    ++b.failures;
  }
  logger::Info("Copying include files...");
  // A site may have no include folder: that is logged, and is no problem of
  // the build.
  bool noIncludes = util::KindAt(constants::DirInclude) == util::EntryKind::None;
  for (const CopyFailure& f : CopyIncludes(b.outDir)) {
    // A skipped entry was warned of where it was met; the log keeps its line.
    if ((noIncludes && !f.output) || f.skipped) {
      logger::LogShown(logger::LevelError, logger::Format("%s%v", {"Unable to Copy Includes: ", f.err}), 0);
      continue;
    }
    logger::ErrorErr("Unable to Copy Includes: ", f.err);
    if (f.output) ++b.failures;
  }
}

// Starts the site index when anything reads it; list calls need every page's
// header before any page is rendered, so with lists on it is read first.
void indexSite(FullBuild& b) {
  const Features& f = b.opts.features;
  if (f.SiteSearch) {
    b.search = b.opts.deps && b.opts.deps->Search() ? b.opts.deps->Search() : &b.ownSearch;
    b.search->Clear();
    if (!WantSiteFiles(f)) OutputPlan::SiteFileClashes(f, b.siteProblems);
  }
  if (!f.SiteLists && !WantSiteFiles(f)) return;
  b.index = b.opts.index ? b.opts.index : &b.ownIndex;
  b.index->Clear(f);
  if (f.SiteLists) b.index->Scan(std::min(b.workers, b.cores) + 1);
  // The generated outputs are planned before any page is written: a bundle
  // file where one must go is not copied.
  OutputPlan::SiteFileClashes(f, b.siteProblems);
  if (!TaxonomiesOn(f)) return;
  Problems problems;
  b.taxonomies = CollectTaxonomies(*b.index, &b.termProblems, &problems);
  TellProblems(problems);
  b.plan = OutputPlan::OfTerms(b.taxonomies, *b.index, b.termProblems);
  if (OutputPlan* kept = b.opts.deps ? b.opts.deps->Outputs() : nullptr) *kept = b.plan;
}

// A strict build checks the local links of every page it writes: what the
// last build found goes.
void startLinkCheck(FullBuild& b) {
  if (!b.opts.features.SiteStrict) return;
  LinkIndex* known = b.opts.deps ? b.opts.deps->Links() : nullptr;
  if (known) known->Clear();
  b.links.emplace(b.outDir, &b.tally, known, b.opts.features.WatchSection);
  // Reading the pages written takes a third of a page's time: a hardware
  // thread the workers leave idle does it beside them.
  if (b.workers < b.cores) b.links->Beside();
}

// With taxonomies, the term pages and indexes, from the index, before the
// sitemap lists them and the link check ends.
void writeTerms(FullBuild& b, const BuildContext& ctx) {
  if (!b.index || !TaxonomiesOn(b.opts.features)) return;
  for (const Diagnostic& d : b.termProblems) Report(d, ctx.tally);
  for (const std::string& up : b.plan.Blockers()) ::unlink((b.outDir + up).c_str());
  const std::vector<Taxonomy>& taxonomies = b.taxonomies;
  RenderTarget to;
  to.outDir = b.outDir;
  to.links = ctx.links;
  to.previousDir = ctx.previousDir;
  TermState* state = b.opts.deps ? b.opts.deps->Terms() : nullptr;
  std::set<std::string> readAll;
  // The feeds first: a term page's link to its feed finds it written.
  Problems feedProblems;  // of the term feeds, then of the term pages
  b.failures += WriteTermFeeds(b.opts.features, taxonomies, b.outDir, nullptr, &b.plan.Skipped(), false, feedProblems);
  TellProblems(feedProblems);
  b.failures += WriteTaxonomies(taxonomies, *b.index, &ctx.env, to, nullptr, &b.plan.Skipped(), &readAll,
                                std::min(b.workers, b.cores), ctx.tally, &feedProblems);
  TellProblems(feedProblems);
  if (!state) return;
  *state = StateOf(b.opts.features, taxonomies);
  state->readAll = std::move(readAll);
}

// The sitemap and the feed, from the index; then the links still waiting are
// reported.
void finishSite(FullBuild& b) {
  for (const Diagnostic& d : b.siteProblems) Report(d, b.links ? &b.tally : nullptr);
  // A site of no page written and no include has no output folder yet.
  if (b.index || b.search) (void)util::MakeDirMode(b.outDir, 0777);
  if (b.index) {
    if (!b.opts.features.SiteLists) b.index->Sort();
    Problems problems;
    b.failures += WriteSiteFiles(*b.index, b.outDir, false, problems);
    TellProblems(problems);
  }
  if (b.search) {
    Problems problems;
    b.failures += WriteSearchIndex(*b.search, b.outDir, problems);
    TellProblems(problems);
  }
  if (b.links) b.links->Finish();
}

// A build needs its pages folder: built without it, the site would replace
// dist/ with an empty one.
std::string unreadableSource() {
  int fd = ::open(constants::DirPages.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  return "Unable to read the pages folder " + util::Quote(constants::DirPages) + ": " + util::ErrnoText(errno);
}

}  // namespace

BuildResult Run(const Features& features) {
  BuildOptions opts;
  opts.features = features;
  std::string why;
  bool staged = features.SiteSection || features.WatchSection;
  std::string staging = staged && UnsafeDistReason().empty() ? StagingFolder(constants::DirDist, why) : "";
  if (!staging.empty() && ::mkdir(staging.c_str(), 0777) != 0 && errno != EEXIST) staging.clear();
  if (staging.empty()) return Run(opts);
  opts.outDir = staging + "/";
  opts.swapInto = constants::DirDist;
  BuildResult r = Run(opts);
  if (!r.discard.empty()) {
    // The old site goes as an in-place build would have emptied it: its
    // folders on several threads at once.
    (void)ClearOutput(r.discard, std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8));
    (void)util::RemoveTree(r.discard);
  }
  if (r.swap != Swap::Failed) return r;
  // The file system cannot swap folders: the build is made again in place.
  (void)util::RemoveTree(staging);
  return Run(BuildOptions{.features = features});
}

BuildResult Run(const BuildOptions& opts) {
  std::lock_guard build(BuildMutex());
  AddSiteCalls();
  if (opts.flushCaches) {
    FlushWidgetCache();
    FlushTemplateCache();
  }
  auto start = std::chrono::steady_clock::now();
  logger::Info("Running Compiler...");
  BuildResult r;
  const std::string& outDir = opts.outDir.empty() ? constants::DirDist : opts.outDir;
  r.refused = UnsafeDistReason(opts.swapInto.empty() ? outDir : opts.swapInto);
  if (r.refused.empty()) r.unreadableSource = unreadableSource();
  WorkspaceLock turn;
  // Emptying a refused folder would destroy sources; nothing is removed or
  // written. Its caller shows the message.
  if (!r.refused.empty()) logger::LogShown(logger::LevelError, RefusedDistMessage(r.refused));
  if (!r.unreadableSource.empty()) logger::LogShown(logger::LevelError, r.unreadableSource);
  if (r.refused.empty() && r.unreadableSource.empty()) {
    turn.Take();
    logger::Infof("Clearing %s folder...", constants::DirDist);
    FullBuild fb{.opts = opts, .outDir = outDir, .workers = pageWorkerCount(true)};
    stage(r, "clear and copy", [&] { clearAndCopy(fb); });
    logger::Info("Creating Page Workers...");
    logger::Infof("Number of Workers: %d", fb.workers);
    stage(r, "index", [&] { indexSite(fb); });
    stage(r, "strict check", [&] { startLinkCheck(fb); });
    BuildContext ctx{.features = &opts.features,
                     .outDir = outDir,
                     .env = Environment::Capture(),
                     .deps = opts.deps,
                     .index = fb.index,
                     .drafts = opts.drafts,
                     .failures = &fb.failures,
                     .built = &fb.tally.pages,
                     .tally = fb.links ? &fb.tally : nullptr,
                     .links = fb.links ? &*fb.links : nullptr,
                     .previousDir = fb.links ? opts.previousOutDir : std::string(),
                     .plan = &fb.plan,
                     .search = fb.search};
    // Pictures are sized by the pages that call for them, term pages too.
    StartPictures(outDir);
    stage(r, "compile all", [&] { compileAll(ctx, fb.workers); });
    if (TaxonomiesOn(opts.features)) stage(r, "taxonomies", [&] { writeTerms(fb, ctx); });
    EndPictures();
    stage(r, "site files", [&] { finishSite(fb); });
    r.failedOutputs = fb.failures.load();
    r.pages = fb.tally.pages.load();
    r.errors = fb.tally.errors.load();
    r.warnings = fb.tally.warnings.load();
    if (!opts.swapInto.empty()) SwapIn(r, outDir, opts.swapInto, opts.keepPreviousOnFailure);
  }
  util::Duration elapsed = std::chrono::steady_clock::now() - start;
  logger::Infof("Complete: Execution Time %v", elapsed);
  r.seconds = std::chrono::duration<double>(elapsed).count();
  return r;
}

void BetweenBuilds(const std::function<void()>& f) {
  std::lock_guard build(BuildMutex());
  f();
}

}  // namespace compiler
