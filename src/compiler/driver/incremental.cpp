#include "compiler/driver/incremental.h"

#include <algorithm>

#include "compiler/site/feeds.h"
#include "compiler/site/pagination.h"
#include "compiler/markup/sources.h"
#include "compiler/site/taxonomy.h"
#include "compiler/page/widget_render.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/unicode.h"

namespace compiler {

namespace {

// The prefix of the inputs that stand for a folder read by list calls.
const std::string kListInput = "\x01list:";

// Up to this many pages an update is cheap whatever share of the site it
// redoes.
constexpr size_t kUpdateAlwaysPages = 64;
// Past this share of the site a full build is made instead: it writes every
// page into a fresh folder swapped in whole, with no rename per page and no
// stale output to prune, so redoing most pages one by one saves nothing and
// leaves more to go wrong.
constexpr double kFullBuildShare = 0.5;

// Calls visit on the entries of m whose key is the relative path rel or lies
// below it ("" or "." hold every relative path). Keys below a folder do not
// follow it at once in byte order ("a", "a.html", "a/b"): the folder's own key
// and the range after "rel/" are looked up apart.
template <class Map, class Visit>
void atOrBelow(const Map& m, const std::string& rel, Visit visit) {
  if (rel.empty() || rel == ".") {
    for (const auto& entry : m) visit(entry);
    return;
  }
  if (auto it = m.find(rel); it != m.end()) visit(*it);
  for (auto it = m.lower_bound(rel + "/"), end = m.lower_bound(rel + "0"); it != end; ++it) visit(*it);
}

}  // namespace

void SiteGraph::Record(const std::string& path, PageDeps deps) {
  std::string rel = util::NormalPath(getPagePath(path));
  SetParts(rel, deps.parts);
  dropCopies(rel);
  for (const std::string& out : deps.pictureCopies) copyUsers_[out].insert(rel);
  if (!deps.pictureCopies.empty()) pageCopies_[rel] = std::move(deps.pictureCopies);
  pages_[std::move(rel)] = inputSet(deps);
}

void SiteGraph::dropCopies(const std::string& rel) {
  auto it = pageCopies_.find(rel);
  if (it == pageCopies_.end()) return;
  for (const std::string& out : it->second)
    if (auto u = copyUsers_.find(out); u != copyUsers_.end()) u->second.erase(rel);
  pageCopies_.erase(it);
}

std::vector<std::string> SiteGraph::TakeUnusedCopies() {
  std::vector<std::string> out;
  for (auto it = copyUsers_.begin(); it != copyUsers_.end();) {
    if (!it->second.empty()) {
      ++it;
      continue;
    }
    out.push_back(it->first);
    it = copyUsers_.erase(it);
  }
  return out;
}

size_t SiteGraph::Parts(const std::string& rel) const {
  auto it = parts_.find(rel);
  return it == parts_.end() ? 1 : it->second;
}

void SiteGraph::SetParts(const std::string& rel, size_t count) {
  size_t old = Parts(rel);
  if (old == count || (old == 1 && count <= 1)) return;
  std::string base = OutputName(features, rel);
  for (size_t n = 2; n <= old; ++n)
    if (auto it = partOwners_.find(PartOutput(base, n)); it != partOwners_.end() && it->second == rel)
      partOwners_.erase(it);
  for (size_t n = 2; n <= count; ++n) partOwners_.insert_or_assign(PartOutput(base, n), rel);
  if (count > 1) parts_.insert_or_assign(rel, count);
  else parts_.erase(rel);
}

bool AtGeneratedPath(const Features& features, const std::string& rel, bool inPages) {
  if (rel.empty()) return false;
  std::string first = rel.substr(0, rel.find('/'));
  if (TaxonomiesOn(features))
    for (const auto& [key, tmpl] : features.SiteTaxonomies)
      if (util::ToLower(key) == first) return true;
  // A page at a part's path is the pages' business (the graph follows the
  // parts' folders); a file of the pages folder that is no page is not.
  if (!features.SitePagination || !inPages || IsPageSource(features, rel)) return false;
  // The parts of a split page go in a folder "page" (pagination.h).
  for (size_t from = 0; from <= rel.size();) {
    size_t to = std::min(rel.find('/', from), rel.size());
    if (rel.compare(from, to - from, "page") == 0) return true;
    from = to + 1;
  }
  return false;
}

bool SiteGraph::Owns(const std::string& rel) const { return PageOwns(rel) || outputs_.Made().count(rel); }

bool SiteGraph::PageOwns(const std::string& rel) const {
  if (pages_.count(rel) || partOwners_.count(rel)) return true;
  std::string twin = SourceTwin(features, rel);
  return !twin.empty() && OutputName(features, twin) == rel && pages_.count(twin);
}

std::string SiteGraph::GeneratedBelow(const std::string& rel) const {
  if (std::string by = outputs_.Below(rel); !by.empty()) return by;
  auto it = partOwners_.lower_bound(rel + "/");
  if (it != partOwners_.end() && it->first.starts_with(rel + "/"))
    return "the parts of " + PageFile(it->second);
  return {};
}

void SiteGraph::Clear() {
  pages_.clear();
  inputs_.clear();
  sets_.assign(1, {});
  setVolatile_.assign(1, false);
  setIds_.clear();
  links_.Clear();
  terms_ = TermState();
  outputs_ = OutputPlan();
  parts_.clear();
  partOwners_.clear();
  copyUsers_.clear();
  pageCopies_.clear();
}

uint32_t SiteGraph::inputSet(const PageDeps& deps) {
  std::string templates = util::NormalPath(constants::DirTemplates), widgets = util::NormalPath(constants::DirWidgets);
  std::vector<uint32_t> ids;
  bool outside = false;
  auto add = [&](const std::string& file, const std::string& root) {
    std::string n = util::NormalPath(file);
    // A file outside the watched folders never reports a change: its pages
    // are redone on every rebuild, as a full build would.
    if (!util::IsWithin(n, root) || n.find('\0') != std::string::npos) outside = true;
    auto [it, fresh] = inputs_.try_emplace(n, static_cast<uint32_t>(inputs_.size()));
    ids.push_back(it->second);
  };
  add(TemplateFile(deps.templateName), templates);
  for (const std::string& name : deps.layouts) add(TemplateFile(name), templates);
  for (const std::string& name : deps.widgets)
    for (const std::string& file : WidgetFiles(name)) add(file, widgets);
  // A picture is read from the pages or the includes folder.
  std::string pages = util::NormalPath(constants::DirPages), includes = util::NormalPath(constants::DirInclude);
  for (const std::string& file : deps.pictures)
    add(file, util::IsWithin(util::NormalPath(file), pages) ? pages : includes);
  // A folder that list calls read is an input of its own, under a name no
  // file has.
  for (const std::string& folder : deps.lists) {
    auto [it, fresh] = inputs_.try_emplace(kListInput + folder, static_cast<uint32_t>(inputs_.size()));
    ids.push_back(it->second);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto [it, fresh] = setIds_.try_emplace(ids, static_cast<uint32_t>(sets_.size()));
  if (fresh) {
    sets_.push_back(std::move(ids));
    setVolatile_.push_back(outside);
  }
  return it->second;
}

void SiteGraph::readersOf(const std::string& path, std::set<std::string>& out) const {
  std::vector<bool> read(inputs_.size(), false);
  bool any = false;
  atOrBelow(inputs_, path, [&](const auto& input) { read[input.second] = any = true; });
  if (any) pagesReading(read, out);
}

void SiteGraph::pagesReading(const std::vector<bool>& read, std::set<std::string>& out) const {
  std::vector<bool> hit(sets_.size(), false);
  for (size_t s = 0; s < sets_.size(); ++s)
    for (uint32_t id : sets_[s]) hit[s] = hit[s] || read[id];
  for (const auto& [rel, set] : pages_)
    if (hit[set]) out.insert(rel);
}

void SiteGraph::listersOf(const std::string& folder, std::set<std::string>& out) const {
  std::vector<bool> read(inputs_.size(), false);
  bool any = false;
  for (auto it = inputs_.lower_bound(kListInput); it != inputs_.end() && it->first.starts_with(kListInput); ++it) {
    std::string_view listed = std::string_view(it->first).substr(kListInput.size());
    bool recursive = listed.ends_with("**");
    if (recursive) listed.remove_suffix(2);
    if (recursive ? folder.starts_with(listed) : folder == listed) read[it->second] = any = true;
  }
  if (any) pagesReading(read, out);
}

void SiteGraph::reindex(const std::vector<std::string>& pageRels, UpdatePlan& plan) {
  std::set<std::string> listers;
  // The sitemap and the feed are made again only when what they show can
  // have changed: a page came or went, a header changed, or a page's
  // modification day moved (a sitemap's lastmod without a date).
  bool siteChanged = false;
  for (const std::string& gone : plan.removed)
    if (index_.Remove(gone)) {
      listersOf(util::FolderOf(gone), listers);
      siteChanged = true;
    }
  // Only pages found so far are in redo.
  for (const std::string& rel : plan.redo) {
    PageEntry e;
    e.path = rel;
    bool newDay = false;
    bool changed =
        !ReadHeader(features, PageFile(rel), e).ok() ? index_.Remove(rel) : index_.Put(std::move(e), &newDay);
    if (changed) listersOf(util::FolderOf(rel), listers);
    siteChanged = siteChanged || changed || newDay;
  }
  plan.siteFiles = siteChanged && WantSiteFiles(features);
  // A folder that appears turns a list call's missing folder into an empty one.
  for (const std::string& rel : pageRels) {
    if (util::KindAt(PageFile(rel)) != util::EntryKind::Dir) continue;
    std::string folder = rel.empty() || rel == "." ? std::string() : rel + "/";
    index_.AddFolder(folder);
    listersOf(folder, listers);
    (void)util::Walk(PageFile(rel), [&](const std::string&, const std::string& r, util::EntryKind k,
                                              const util::Status&) -> util::Status {
      if (k == util::EntryKind::Dir && !r.empty()) index_.AddFolder(folder + r + "/");
      return {};
    });
  }
  plan.redo.insert(listers.begin(), listers.end());
}

bool SiteGraph::reconcilePages(const std::string& rel, UpdatePlan& plan) {
  // The page files now at or below rel, against those the last build knew.
  std::set<std::string> found;
  std::string root = PageFile(rel);
  util::EntryKind kind = util::KindAt(root);
  if (kind == util::EntryKind::Dir) {
    util::Status err = util::Walk(root, [&](const std::string&, const std::string& r, util::EntryKind k,
                                           const util::Status& e) -> util::Status {
      if (!e.ok()) return e;
      std::string full = util::JoinRel(rel, r);
      if (k != util::EntryKind::Dir && IsPageSource(features, full)) found.insert(full);
      return {};
    });
    if (!err.ok()) return false;
  } else if (kind != util::EntryKind::None && IsPageSource(features, rel)) {
    found.insert(rel);
  }
  // A Markdown page beside the HTML page of its output is not built.
  for (auto it = found.begin(); it != found.end();) {
    std::string other = ClashingSource(features, constants::DirPages + *it);
    if (other.empty()) {
      ++it;
      continue;
    }
    logger::Error(ClashText(features, constants::DirPages + *it, other));
    it = found.erase(it);
  }
  atOrBelow(pages_, rel, [&](const auto& page) {
    if (!found.count(page.first)) plan.removed.push_back(page.first);
  });
  for (const std::string& gone : plan.removed) {
    pages_.erase(gone);
    dropCopies(gone);
  }
  for (const std::string& f : found) {
    pages_.try_emplace(f, kNoInputs);  // owns its output path from now on
    plan.redo.insert(f);
  }
  return true;
}

UpdatePlan SiteGraph::Plan(const std::vector<std::string>& changed) {
  UpdatePlan plan;
  const std::string pages = util::NormalPath(constants::DirPages), includes = util::NormalPath(constants::DirInclude),
                    templates = util::NormalPath(constants::DirTemplates),
                    widgets = util::NormalPath(constants::DirWidgets);
  std::vector<std::string> pageRels, inputs, pictures;
  for (const std::string& p : changed) {
    plan.full = p.empty();
    if (plan.full) return plan;
    std::string n = util::NormalPath(p);
    int roots = util::IsWithin(n, pages) + util::IsWithin(n, includes) + util::IsWithin(n, templates) +
                util::IsWithin(n, widgets);
    plan.full = roots != 1;
    if (plan.full) return plan;
    // A source at a path the build writes pages of its own at (a taxonomy's
    // folder, the folder of a list's parts) changes the plan of the output:
    // the generated outputs there are planned and written again.
    if (std::string rel = util::Below(n, util::IsWithin(n, pages) ? pages : includes);
        (util::IsWithin(n, pages) || util::IsWithin(n, includes)) &&
        AtGeneratedPath(features, rel, util::IsWithin(n, pages)))
      plan.generated.push_back(rel);
    // A picture a page sized is an input of that page.
    if (util::IsWithin(n, pages) || util::IsWithin(n, includes)) pictures.push_back(n);
    if (util::IsWithin(n, pages)) {
      // An HTML page that comes or goes decides whether its Markdown twin is built.
      pageRels.push_back(util::Below(n, pages));
      if (pageRels.back().ends_with(".html")) {
        if (std::string twin = SourceTwin(features, pageRels.back()); !twin.empty()) pageRels.push_back(twin);
      }
    }
    else if (util::IsWithin(n, includes)) plan.includes.push_back(util::Below(n, includes));
    else inputs.push_back(n);
  }
  for (const std::string& rel : pageRels) {
    plan.full = !reconcilePages(rel, plan);
    if (plan.full) return plan;
  }
  if (features.SiteBundles) {
    // A Markdown page that comes or goes beside a folder of its output's name
    // decides whether the bundle files in that folder are copied.
    for (const std::string& rel : pageRels) {
      plan.full = IsMarkdownSource(features, rel) && util::KindAt(PageFile(OutputName(features, rel))) == util::EntryKind::Dir;
      if (plan.full) return plan;
    }
    plan.bundles = pageRels;
    plan.bundles.insert(plan.bundles.end(), plan.includes.begin(), plan.includes.end());
  }
  if (!pageRels.empty() && (features.SiteLists || WantSiteFiles(features))) reindex(pageRels, plan);
  // A page written over an include takes the include's permission bits: the
  // pages at or below a changed include path are redone.
  for (const std::string& rel : plan.includes) {
    atOrBelow(pages_, rel, [&](const auto& page) { plan.redo.insert(page.first); });
    // A Markdown page's output has the name of its HTML twin.
    if (std::string twin = SourceTwin(features, rel); !twin.empty() && pages_.count(twin)) plan.redo.insert(twin);
  }
  for (const std::string& in : inputs) readersOf(in, plan.redo);
  for (const std::string& in : pictures) readersOf(in, plan.redo);
  plan.terms = TaxonomiesOn(features) && (!pageRels.empty() || !inputs.empty() || !plan.generated.empty());
  plan.termInputs = plan.terms && !inputs.empty();
  if (std::find(setVolatile_.begin(), setVolatile_.end(), true) != setVolatile_.end()) {
    for (const auto& [rel, set] : pages_)
      if (setVolatile_[set]) plan.redo.insert(rel);
  }
  plan.full = plan.redo.size() > kUpdateAlwaysPages &&
              static_cast<double>(plan.redo.size()) > kFullBuildShare * static_cast<double>(pages_.size());
  return plan;
}

}  // namespace compiler
