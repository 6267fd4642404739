#include "compiler/driver/output_plan.h"

#include "compiler/driver/bundles.h"
#include "compiler/markup/diagnostics.h"
#include "compiler/markup/sources.h"
#include "compiler/site/feeds.h"
#include "compiler/site/pagination.h"
#include "compiler/site/search_index.h"
#include "compiler/site/site_index.h"
#include "compiler/site/taxonomy.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/path.h"

namespace compiler {

Diagnostic ClashError(const std::string& winner, const std::string& loser, const std::string& out,
                      const std::string& file, const char* fate) {
  Diagnostic d;
  d.file = file;
  d.message =
      winner + " and " + loser + " make the same output file " + constants::DirDist + out + ": " + loser + " " + fate;
  return d;
}

OutputPlan OutputPlan::OfTerms(const std::vector<Taxonomy>& taxonomies, const SiteIndex& index,
                               std::vector<Diagnostic>& problems) {
  OutputPlan plan;
  bool feeds = TermFeedsOn(index.features());
  for (const Taxonomy& t : taxonomies) {
    // The pages folder's own pages of the taxonomy's folder come first.
    std::map<std::string, std::string> pages;
    util::EntryKind includes = util::KindAt(IncludeFile(t.name));
    std::set<std::string> seen;
    for (const PageEntry* e : index.InFolder(t.name + "/", false)) pages.emplace(e->OutputPath(), e->path);
    auto add = [&](const std::string& out, const std::string& producer) {
      std::string file = constants::DirDist + out;
      if (auto p = pages.find(out); p != pages.end()) {
        plan.skipped_.insert(out);
        problems.push_back(ClashError(PageFile(p->second), producer, out, PageFile(p->second)));
        return;
      }
      if (auto m = plan.made_.find(out); m != plan.made_.end()) {
        // Only the index and a term page of the slug "index" meet here.
        problems.push_back(ClashError(m->second, producer, out, file));
        return;
      }
      // Nothing of the includes folder is at or below the taxonomy's folder.
      if (includes != util::EntryKind::Regular && includes != util::EntryKind::Dir) {
        plan.made_.emplace(out, producer);
        return;
      }
      // An include that is a file where a folder of out must be; each
      // folder looked at once.
      for (std::string up = util::ParentOf(out); !up.empty() && seen.insert(up).second; up = util::ParentOf(up))
        if (util::KindAt(IncludeFile(up)) == util::EntryKind::Regular && plan.blockers_.insert(up).second) {
          Diagnostic d;
          d.file = IncludeFile(up);
          d.message = IncludeFile(up) + " makes the file " + constants::DirDist + up + " where " + producer +
                      " needs a folder: " + IncludeFile(up) + " is not copied";
          problems.push_back(std::move(d));
        }
      // An include of that path is copied first and written over.
      if (util::KindAt(IncludeFile(out)) == util::EntryKind::Regular)
        problems.push_back(ClashError(producer, IncludeFile(out), out, IncludeFile(out), "is not copied"));
      plan.made_.emplace(out, producer);
    };
    add(TermIndexOutput(t.name), TermProducer(t, nullptr, 1));
    for (const Term& term : t.terms) {
      std::vector<std::string> outs = TermOutputs(t, term);
      add(outs.front(), TermProducer(t, &term, 1));
      // The parts go with their page; a part whose path a page of the site
      // has is left out, as its page's parts are told (pagination.h).
      bool written = plan.made_.count(outs.front()) && plan.made_.at(outs.front()) == TermProducer(t, &term, 1);
      for (size_t i = 1; i < outs.size(); ++i) {
        if (!written || !PageAtPart(index, outs[i]).empty()) plan.skipped_.insert(outs[i]);
        else add(outs[i], TermProducer(t, &term, i + 1));
      }
      // The feed goes with its page: none where the page yields its path.
      std::string page = TermProducer(t, &term);
      if (!feeds) continue;
      if (written) add(TermFeedOutput(t.name, term.slug), "the feed of " + page);
      else plan.skipped_.insert(TermFeedOutput(t.name, term.slug));
    }
  }
  return plan;
}

void OutputPlan::SiteFileClashes(const Features& f, std::vector<Diagnostic>& problems) {
  for (std::string out : {"sitemap.xml", "feed.xml", kSearchIndexFile})
    if (IsSiteFile(f, out) && util::KindAt(IncludeFile(out)) == util::EntryKind::Regular)
      problems.push_back(ClashError(SiteFileProducer(out), IncludeFile(out), out, IncludeFile(out), "is not copied"));
}

std::string OutputPlan::Producer(const std::string& out) const {
  auto it = made_.find(out);
  return it == made_.end() ? std::string() : it->second;
}

std::string OutputPlan::Below(const std::string& rel) const {
  auto it = made_.lower_bound(rel);
  if (it == made_.end()) return {};
  if (it->first == rel) return it->second;
  // The first output below the folder rel sorts right after rel + "/".
  it = made_.lower_bound(rel + "/");
  if (it != made_.end() && it->first.compare(0, rel.size() + 1, rel + "/") == 0) return it->second;
  return {};
}

}  // namespace compiler
