#include "compiler/driver/update.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>

#include "compiler/driver/build.h"
#include "compiler/driver/bundles.h"
#include "compiler/markup/diagnostics.h"
#include "compiler/site/feeds.h"
#include "compiler/driver/incremental.h"
#include "compiler/check/linkcheck.h"
#include "compiler/driver/output.h"
#include "compiler/driver/output_plan.h"
#include "compiler/page/pages.h"
#include "compiler/site/pagination.h"
#include "compiler/site/site_index.h"
#include "compiler/site/taxonomy.h"
#include "compiler/markup/sources.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/thread_pool.h"

namespace compiler {

namespace {

// Compiles the pages of plan.redo (below the pages folder) again on the worker
// pool, each written beside its output and renamed into place. A page that
// cannot be read any more is forgotten and its output removed, once every
// worker is done. A strict build checks the links of the pages redone, and
// again those of the pages that link to an output removed. The part outputs
// of split pages that no longer exist are removed and added to goneParts
// (which holds those of the pages removed already); the return says whether
// any page's count of parts changed. full is set when a page's parts came or
// went where a bundle file has their folder's path.
bool redoPages(SiteGraph& graph, const UpdatePlan& plan, const std::string& dist, std::atomic<unsigned>& failures,
               std::vector<std::string>& goneParts, const std::vector<std::string>& goneTerms,
               std::optional<LinkCheck>& links, BuildTally& tally, bool& full) {
  const std::set<std::string>& rels = plan.redo;
  if (rels.empty() && (!links || (plan.removed.empty() && plan.includes.empty() && plan.bundles.empty() &&
                                  goneParts.empty() && goneTerms.empty()))) {
    if (links) links->Finish();
    return false;
  }
  std::vector<std::string> pages(rels.begin(), rels.end());
  // A page records its parts again as it is written: one that is not (a
  // draft now, or unreadable) has none left.
  std::vector<size_t> oldParts(pages.size(), 1);
  for (size_t i = 0; i < pages.size(); ++i) {
    oldParts[i] = graph.Parts(pages[i]);
    graph.SetParts(pages[i], 1);
  }
  // One snapshot of the environment for the pages redone, as a build takes.
  // The watcher's updates write drafts when its full builds do ("drafts" of
  // the "watch" section); the index serves list calls.
  BuildContext ctx{.features = &graph.features,
                   .outDir = dist,
                   .env = Environment::Capture(),
                   .deps = &graph,
                   .index = graph.features.SiteLists ? &graph.Index() : nullptr,
                   .drafts = graph.features.WatchDrafts,
                   .failures = &failures,
                   .tally = links ? &tally : nullptr,
                   .links = links ? &*links : nullptr,
                   .search = graph.features.SiteSearch ? graph.Search() : nullptr};
  std::atomic<size_t> next{0};
  std::mutex unreadMu;
  std::vector<std::string> unread;
  auto work = [&] {
    PageJob job;
    RenderTarget to;
    to.outDir = dist;
    to.replace = true;
    to.partMode = PageOutputMode;
    to.links = ctx.links;
    to.failures = ctx.failures;
    for (size_t i; (i = next.fetch_add(1)) < pages.size();) {
      job.path = PageFile(pages[i]);
      to.mode = PageOutputMode(OutputName(graph.features, pages[i]));
      if (!compileOne(job, pages[i], ctx, to)) {
        std::lock_guard lock(unreadMu);
        unread.push_back(pages[i]);
      }
    }
  };
  int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(pageWorkerCount(false)), pages.size()));
  if (threads > 0) util::WorkerPool::Process().RunAndWait(threads, work);
  std::sort(unread.begin(), unread.end());
  for (const std::string& rel : unread) {
    if (ctx.search) ctx.search->Erase(rel);
    graph.Forget(rel);
    RemovePageOutput(OutputName(graph.features, rel), dist);
  }
  bool partsChanged = false;
  for (size_t i = 0; i < pages.size(); ++i) {
    size_t now = graph.Parts(pages[i]);
    partsChanged = partsChanged || now != oldParts[i];
    // Parts that come or go where a bundle file takes their folder's path
    // change how that clash is decided (build.cpp): a full build decides it.
    if (now != oldParts[i] && graph.features.SiteBundles &&
        util::KindAt(PageFile(util::ParentOf(PartOutput(OutputName(graph.features, pages[i]), 2)))) == util::EntryKind::Regular)
      full = true;
    // A part path another page took over in this update stays.
    for (size_t n = now + 1; n <= oldParts[i]; ++n) {
      std::string out = PartOutput(OutputName(graph.features, pages[i]), n);
      if (graph.Owns(out)) continue;
      RemovePageOutput(out, dist);
      goneParts.push_back(std::move(out));
    }
  }
  if (!links) return partsChanged;
  std::vector<std::string> gone = plan.removed, outputs;
  gone.insert(gone.end(), unread.begin(), unread.end());
  for (const std::string& rel : gone) outputs.push_back(OutputName(graph.features, rel));
  outputs.insert(outputs.end(), goneParts.begin(), goneParts.end());
  // A term page gone is a page and an output gone: its links are forgotten.
  gone.insert(gone.end(), goneTerms.begin(), goneTerms.end());
  outputs.insert(outputs.end(), goneTerms.begin(), goneTerms.end());
  // An include removed is an output gone too.
  for (const std::string& rel : plan.includes)
    if (!links->Exists(rel)) outputs.push_back(rel);
  // So is a bundle file removed.
  for (const std::string& rel : plan.bundles)
    if (!IsPageSource(graph.features, rel) && !links->Exists(rel)) outputs.push_back(rel);
  links->Recheck(gone, outputs);
  links->Finish();
  return partsChanged;
}

// Works out which term pages and indexes changed since they were written and
// writes those again, each replaced whole; those of terms gone are removed.
// Done before the pages are redone, whose link check then finds them (links,
// a strict update's check, reads the term pages written too). True when an
// output came or went, which the sitemap shows; the outputs gone are added to
// gone. full is set, and nothing written, when term pages come or go while
// the pages or includes folder holds a taxonomy's folder.
bool redoTerms(SiteGraph& graph, const UpdatePlan& plan, const std::string& dist, std::atomic<unsigned>& failures,
               LinkCheck* links, std::vector<std::string>& gone, bool& full) {
  if (!plan.terms) return false;
  TermState& was = *graph.Terms();
  std::vector<Diagnostic> warnings;
  std::vector<Taxonomy> taxonomies = CollectTaxonomies(graph.Index(), &warnings);
  OutputPlan outputs = OutputPlan::OfTerms(taxonomies, graph.Index(), warnings);
  for (const Diagnostic& d : warnings) Report(d, nullptr);
  TermState now = StateOf(graph.features, taxonomies);
  // Term pages that come or go beside sources in a taxonomy's folder may
  // change how their clashes are decided: a full build plans them again.
  bool same = was.known && was.outputs.size() == now.outputs.size() &&
              std::equal(was.outputs.begin(), was.outputs.end(), now.outputs.begin(),
                         [](const auto& a, const auto& b) { return a.first == b.first; });
  if (!same)
    for (const Taxonomy& t : taxonomies)
      if (util::KindAt(PageFile(t.name)) != util::EntryKind::None ||
          util::KindAt(IncludeFile(t.name)) != util::EntryKind::None) {
        full = true;
        return false;
      }
  auto changed = [&](const std::string& out) {
    auto it = was.outputs.find(out);
    return !was.known || plan.termInputs || it == was.outputs.end() || it->second != now.outputs.at(out);
  };
  std::set<std::string> redo;
  for (const Taxonomy& t : taxonomies) {
    bool index = changed(TermIndexOutput(t.name));
    if (index) redo.insert(TermIndexOutput(t.name));
    for (const Term& term : t.terms) {
      std::string out = TermOutput(t.name, term.slug);
      if (changed(out) || (index && was.readAll.count(out))) redo.insert(out);
    }
  }
  bool cameOrWent = !was.known || was.outputs.size() != now.outputs.size();
  for (const auto& [out, made] : was.outputs) {
    if (now.outputs.count(out)) continue;
    cameOrWent = true;
    gone.push_back(out);
    unsigned copies = 0;
    RemovePageOutput(out, dist, &copies);
    failures += copies;
  }
  for (const std::string& out : redo) was.readAll.erase(out);
  std::erase_if(was.readAll, [&](const std::string& out) { return !now.outputs.count(out); });
  RenderTarget to;
  to.outDir = dist;
  to.replace = true;
  to.keepSame = true;  // a page whose headers changed may still list the same text
  // The links of the term pages written replace those the last check knew.
  to.links = links;
  Environment env = Environment::Capture();
  BuildTally tally;  // a strict build's diagnostics are told; the update keeps no counts
  failures += WriteTermFeeds(graph.features, taxonomies, dist, &redo, &outputs.Skipped(), true);
  failures += WriteTaxonomies(taxonomies, graph.Index(), &env, to, &redo, &outputs.Skipped(), &was.readAll,
                              pageWorkerCount(false), graph.features.SiteStrict ? &tally : nullptr);
  was.known = true;
  was.outputs = std::move(now.outputs);
  return cameOrWent;
}

}  // namespace

bool Update(SiteGraph& graph, const std::vector<std::string>& changed, const std::string& outDir, size_t* redone,
            unsigned* failedOutputs) {
  std::lock_guard build(BuildMutex());
  const std::string& dist = outDir.empty() ? constants::DirDist : outDir;
  if (!UnsafeDistReason(dist).empty()) return false;
  UpdatePlan plan = graph.Plan(changed);
  if (plan.full) return false;
  WorkspaceLock turn;
  turn.Take();
  std::atomic<unsigned> failures{0};
  unsigned copies = 0;
  std::vector<std::string> goneParts;
  for (const std::string& rel : plan.removed) {
    if (graph.features.SiteSearch) graph.Search()->Erase(rel);
    RemovePageOutput(OutputName(graph.features, rel), dist, &copies);
    size_t count = graph.Parts(rel);
    graph.SetParts(rel, 1);
    for (size_t n = 2; n <= count; ++n) {
      std::string out = PartOutput(OutputName(graph.features, rel), n);
      if (graph.Owns(out)) continue;
      RemovePageOutput(out, dist, &copies);
      goneParts.push_back(std::move(out));
    }
  }
  for (const std::string& rel : plan.includes)
    if (!UpdateIncludes(rel, dist, graph, &copies)) return false;
  for (const std::string& rel : plan.bundles)
    if (!UpdateBundles(rel, dist, graph, &copies)) return false;
  failures += copies;
  FlushWidgetCache();
  FlushTemplateCache();
  // A strict update checks the links of the term pages and pages it writes,
  // in one check: a term page may link to a page written after it.
  BuildTally tally;
  std::optional<LinkCheck> links;
  if (graph.features.SiteStrict) links.emplace(dist, &tally, graph.Links(), graph.features.WatchSection);
  std::vector<std::string> goneTerms;
  bool full = false;
  bool termsChanged = redoTerms(graph, plan, dist, failures, links ? &*links : nullptr, goneTerms, full);
  if (full) return false;
  bool partsChanged = redoPages(graph, plan, dist, failures, goneParts, goneTerms, links, tally, full);
  if (full) return false;
  if (plan.siteFiles || ((partsChanged || termsChanged) && WantSiteFiles(graph.features)))
    failures += WriteSiteFiles(graph.Index(), dist, true);
  // The search index is written again only when an entry came, went or changed.
  if (graph.features.SiteSearch && graph.Search()->Changed()) failures += WriteSearchIndex(*graph.Search(), dist, true);
  if (redone) *redone = plan.redo.size();
  if (failedOutputs) *failedOutputs = failures.load();
  return true;
}

}  // namespace compiler
