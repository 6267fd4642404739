#include "compiler/driver/update.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "compiler/driver/build.h"
#include "compiler/driver/bundles.h"
#include "compiler/markup/diagnostics.h"
#include "compiler/site/feeds.h"
#include "compiler/driver/incremental.h"
#include "compiler/check/linkcheck.h"
#include "compiler/driver/output.h"
#include "compiler/driver/output_plan.h"
#include "compiler/driver/problems.h"
#include "compiler/page/pages.h"
#include "compiler/page/pictures.h"
#include "compiler/site/pagination.h"
#include "compiler/site/site_index.h"
#include "compiler/site/site_model.h"
#include "compiler/site/taxonomy.h"
#include "compiler/markup/sources.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/parallel_for.h"

namespace compiler {

namespace {

// The bundle file at the folder path up of a page's parts, taken out of the
// output while the page is written (its parts may need the folder) and put
// back when nothing the build makes needs it.
void clearBundleAt(const Features& f, const std::string& up, const std::string& dist) {
  if (IsBundleFile(f, up) && util::KindAt(dist + up) == util::EntryKind::Regular) ::unlink((dist + up).c_str());
}
void placeBundleAt(const std::string& up, const std::string& dist, const SiteGraph& graph, unsigned& copies) {
  const Features& f = graph.features;
  if (!IsBundleFile(f, up) || util::KindAt(dist + up) != util::EntryKind::None || graph.PageOwns(up) ||
      !BundleClash(f, up).empty() || !graph.GeneratedBelow(up).empty())
    return;
  bool output = false;
  if (util::Status e = ReplaceCopy(PageFile(up), up, dist, output); !e.ok()) {
    logger::ErrorErr("Unable to Copy Bundle Files", e);
    if (output) ++copies;
  }
}

// Compiles the pages of plan.redo (below the pages folder) again on the worker
// pool, each written beside its output and renamed into place. A page that
// cannot be read any more is forgotten and its output removed, once every
// worker is done. A strict build checks the links of the pages redone, and
// again those of the pages that link to an output removed. The part outputs
// of split pages that no longer exist are removed and added to goneParts
// (which holds those of the pages removed already); the return says whether
// any page's count of parts changed. A bundle file where a page's parts
// need a folder is taken out of the output while the page is written, and
// put back when the page has no parts there.
bool redoPages(SiteGraph& graph, const UpdatePlan& plan, const std::string& dist, std::atomic<unsigned>& failures,
               std::vector<std::string>& goneParts, const std::vector<std::string>& goneTerms,
               std::optional<LinkCheck>& links, BuildTally& tally) {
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
  bool bundles = graph.features.SiteBundles && graph.features.SitePagination;
  for (size_t i = 0; i < pages.size(); ++i) {
    oldParts[i] = graph.Parts(pages[i]);
    graph.SetParts(pages[i], 1);
    if (bundles)
      clearBundleAt(graph.features, util::ParentOf(PartOutput(OutputName(graph.features, pages[i]), 2)), dist);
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
  std::mutex unreadMu;
  std::vector<std::string> unread;
  RenderTarget base;
  base.outDir = dist;
  base.replace = true;
  base.partMode = PageOutputMode;
  base.links = ctx.links;
  base.failures = ctx.failures;
  util::ParallelFor<PageJob>(pages.size(), {.threads = pageWorkerCount(false)}, [&](size_t i, PageJob& job) {
    RenderTarget to = base;
    job.path = PageFile(pages[i]);
    to.mode = PageOutputMode(OutputName(graph.features, pages[i]));
    if (!compileOne(job, pages[i], ctx, to)) {
      std::lock_guard lock(unreadMu);
      unread.push_back(pages[i]);
    }
  });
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
    // A part path another page took over in this update stays.
    for (size_t n = now + 1; n <= oldParts[i]; ++n) {
      std::string out = PartOutput(OutputName(graph.features, pages[i]), n);
      if (graph.Owns(out)) continue;
      RemovePageOutput(out, dist);
      goneParts.push_back(std::move(out));
    }
  }
  unsigned copies = 0;
  if (bundles)
    for (const std::string& page : pages)
      placeBundleAt(util::ParentOf(PartOutput(OutputName(graph.features, page), 2)), dist, graph, copies);
  failures += copies;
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

// The term pages and indexes as the difference of two plans of the
// generated outputs: was, the one the output folder holds, and the graph's,
// made for this update. Written again are those whose sources changed since
// they were written and those the new plan writes where the old one did not
// (a page or include there gone, a tag come); removed are those the new plan
// no longer writes (an include of the path shows through again, a page of the
// path keeps it). Includes and bundle files where the outputs need a folder
// are taken out or put back. Done before the pages are redone, whose link
// check then finds them (links, a strict update's check, reads the term pages
// written too). True when an output came or went, which the sitemap shows;
// the outputs gone are added to gone.
bool redoTerms(SiteGraph& graph, const UpdatePlan& plan, const std::vector<Taxonomy>& taxonomies,
               const OutputPlan& wasPlanned, const std::string& dist, std::atomic<unsigned>& failures,
               LinkCheck* links, std::vector<std::string>& gone) {
  if (!plan.terms) return false;
  TermState& was = *graph.Terms();
  const OutputPlan& outputs = *graph.Outputs();
  const std::map<std::string, std::string>&made = outputs.Made(), &wasMade = wasPlanned.Made();
  TermState now = StateOf(graph.features, taxonomies);
  // Written again where a source at a generated path changed: an include or
  // bundle file there may have taken or left the path.
  auto touched = [&](const std::string& out) {
    return std::any_of(plan.generated.begin(), plan.generated.end(), [&](const std::string& g) {
      return g.empty() || out == g || (out.size() > g.size() && out.starts_with(g) && out[g.size()] == '/');
    });
  };
  auto fresh = [&](const std::string& out) {
    auto m = made.find(out);
    if (m == made.end()) return false;
    auto w = wasMade.find(out);
    return w == wasMade.end() || w->second != m->second || touched(out);
  };
  auto changed = [&](const std::string& out) {
    auto it = was.outputs.find(out);
    return !was.known || plan.termInputs || it == was.outputs.end() || it->second != now.outputs.at(out) || fresh(out);
  };
  bool feeds = TermFeedsOn(graph.features);
  std::set<std::string> redo;
  for (const Taxonomy& t : taxonomies) {
    bool index = changed(TermIndexOutput(t.name));
    if (index) redo.insert(TermIndexOutput(t.name));
    for (const Term& term : t.terms) {
      std::vector<std::string> outs = TermOutputs(t, term);
      if (feeds) outs.push_back(TermFeedOutput(t.name, term.slug));
      if (changed(outs.front()) || (index && was.readAll.count(outs.front())) ||
          std::any_of(outs.begin(), outs.end(), fresh))
        redo.insert(outs.front());
    }
  }
  // The sitemap lists every path of a term's outputs the output folder
  // holds, written by the term or not: a path that came or went counts too.
  bool cameOrWent = wasMade.size() != made.size() || !was.known || was.outputs.size() != now.outputs.size() ||
                    !std::equal(was.outputs.begin(), was.outputs.end(), now.outputs.begin(),
                                [](const auto& a, const auto& b) { return a.first == b.first; });
  unsigned copies = 0;
  std::set<std::string> moved;  // outputs that came or went: bundle files above them are placed again
  for (const auto& [out, by] : wasMade) {
    if (made.count(out)) continue;
    cameOrWent = true;
    moved.insert(out);
    gone.push_back(out);
    if (!graph.PageOwns(out)) RemovePageOutput(out, dist, &copies);
  }
  for (const auto& [out, by] : made)
    if (!wasMade.count(out)) moved.insert(out);
  // Includes where a folder must be: taken out, or copied again once free.
  for (const std::string& up : outputs.Blockers())
    if (!wasPlanned.Blockers().count(up) && util::KindAt(dist + up) == util::EntryKind::Regular)
      ::unlink((dist + up).c_str());
  for (const std::string& up : wasPlanned.Blockers())
    if (!outputs.Blockers().count(up) && !graph.Owns(up)) RemovePageOutput(up, dist, &copies);
  // Bundle files likewise, each folder above an output that came or went.
  std::set<std::string> ups;
  for (const std::string& out : moved)
    for (std::string up = util::ParentOf(out); !up.empty() && ups.insert(up).second; up = util::ParentOf(up)) {
      if (!graph.GeneratedBelow(up).empty()) clearBundleAt(graph.features, up, dist);
      else placeBundleAt(up, dist, graph, copies);
    }
  failures += copies;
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
  Problems feedProblems;  // of the term feeds, then of the term pages
  failures += WriteTermFeeds(graph.features, taxonomies, dist, &redo, &outputs.Skipped(), true, feedProblems);
  TellProblems(feedProblems);
  failures += WriteTaxonomies(taxonomies, graph.Index(), &env, to, &redo, &outputs.Skipped(), &was.readAll,
                              pageWorkerCount(false), graph.features.SiteStrict ? &tally : nullptr, &feedProblems);
  TellProblems(feedProblems);
  was.known = true;
  was.outputs = std::move(now.outputs);
  return cameOrWent;
}

}  // namespace

bool Update(SiteGraph& graph, const std::vector<std::string>& changed, const std::string& outDir, size_t* redone,
            unsigned* failedOutputs) {
  std::lock_guard build(BuildMutex());
  AddSiteCalls();
  const std::string& dist = outDir.empty() ? constants::DirDist : outDir;
  if (!UnsafeDistReason(dist).empty()) return false;
  UpdatePlan plan = graph.Plan(changed);
  if (plan.full) return false;
  WorkspaceLock turn;
  turn.Take();
  // The new plan of the generated outputs, made before any source is copied:
  // an include or bundle file where a generated output goes is not.
  FlushWidgetCache();
  FlushTemplateCache();
  std::vector<Taxonomy> taxonomies;
  OutputPlan wasPlanned;
  if (plan.terms) {
    std::vector<Diagnostic> warnings;
    Problems collected;
    taxonomies = CollectTaxonomies(graph.Index(), &warnings, &collected);
    TellProblems(collected);
    OutputPlan outputs = OutputPlan::OfTerms(taxonomies, graph.Index(), warnings);
    for (const Diagnostic& d : warnings) Report(d, nullptr);
    wasPlanned = std::exchange(*graph.Outputs(), std::move(outputs));
  }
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
    if (count > 1 && graph.features.SiteBundles)
      placeBundleAt(util::ParentOf(PartOutput(OutputName(graph.features, rel), 2)), dist, graph, copies);
  }
  for (const std::string& rel : plan.includes)
    if (!UpdateIncludes(rel, dist, graph, &copies)) return false;
  for (const std::string& rel : plan.bundles)
    if (!UpdateBundles(rel, dist, graph, &copies)) return false;
  failures += copies;
  // A strict update checks the links of the term pages and pages it writes,
  // in one check: a term page may link to a page written after it.
  BuildTally tally;
  std::optional<LinkCheck> links;
  if (graph.features.SiteStrict) links.emplace(dist, &tally, graph.Links(), graph.features.WatchSection);
  std::vector<std::string> goneTerms;
  StartPictures(dist);
  bool termsChanged =
      redoTerms(graph, plan, taxonomies, wasPlanned, dist, failures, links ? &*links : nullptr, goneTerms);
  bool partsChanged = redoPages(graph, plan, dist, failures, goneParts, goneTerms, links, tally);
  EndPictures();
  // The copies of pictures no page shows any more go, as a full build would
  // not write them.
  for (const std::string& out : graph.TakeUnusedCopies())
    if (!graph.Owns(out)) RemovePageOutput(out, dist);
  Problems problems;
  // The sitemap lists the generated outputs the output folder holds: a source
  // at their paths may have taken or left one.
  if (plan.siteFiles ||
      ((partsChanged || termsChanged || !plan.generated.empty()) && WantSiteFiles(graph.features)))
    failures += WriteSiteFiles(graph.Index(), dist, true, problems);
  // The search index is written again only when an entry came, went or changed.
  if (graph.features.SiteSearch && graph.Search()->Changed())
    failures += WriteSearchIndex(*graph.Search(), dist, problems, true);
  TellProblems(problems);
  if (redone) *redone = plan.redo.size();
  if (failedOutputs) *failedOutputs = failures.load();
  return true;
}

}  // namespace compiler
