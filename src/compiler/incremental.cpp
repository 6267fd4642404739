#include "compiler/incremental.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "compiler/build.h"
#include "compiler/feeds.h"
#include "compiler/sources.h"
#include "compiler/templates.h"
#include "compiler/widgets.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/duration.h"
#include "util/unicode.h"
#include "util/util.h"

namespace compiler {

namespace {

// True when path is root or lies below it (both normalised).
bool under(const std::string& path, const std::string& root) {
  if (root == ".") return path.empty() || path[0] != '/';
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// The part of path below root ("" for root itself).
std::string below(const std::string& path, const std::string& root) {
  if (root == ".") return path == "." ? std::string() : path;
  return path.size() == root.size() ? std::string() : path.substr(root.size() + 1);
}

std::string parentOf(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string joinRel(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "/" + b;
}

// What lstat says is at path: 'd' folder, 'f' regular file, 'o' anything else,
// 0 nothing (or it cannot be examined).
char kindAt(const std::string& path, struct stat* st = nullptr) {
  struct stat s;
  if (!st) st = &s;
  if (::lstat(path.c_str(), st) != 0) return 0;
  if (S_ISDIR(st->st_mode)) return 'd';
  if (S_ISREG(st->st_mode)) return 'f';
  return 'o';
}

bool isPageFile(const std::string& rel) { return IsPageSource(rel); }

}  // namespace

std::string NormalPath(const std::string& path) {
  std::string s = std::filesystem::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::vector<std::string> SiteGraph::WidgetFiles(const std::string& name) {
  // The widget is looked up as widgets/<lower>.tmpl, then with every "_" of
  // the name taken as a folder separator.
  std::string lower = util::ToLower(name);
  std::vector<std::string> files{constants::DirWidgets + lower + ".tmpl"};
  std::string folders = lower;
  for (char& c : folders)
    if (c == '_') c = '/';
  if (folders != lower) files.push_back(constants::DirWidgets + folders + ".tmpl");
  return files;
}

void SiteGraph::Record(const std::string& path, PageDeps deps) {
  std::lock_guard lock(mu_);
  pages_[NormalPath(getPagePath(path))] = inputSet(deps);
}

void SiteGraph::Clear() {
  std::lock_guard lock(mu_);
  pages_.clear();
  inputs_.clear();
  sets_.assign(1, {});
  setVolatile_.assign(1, false);
  setIds_.clear();
}

size_t SiteGraph::Pages() const {
  std::lock_guard lock(mu_);
  return pages_.size();
}

uint32_t SiteGraph::inputSet(const PageDeps& deps) {
  std::string templates = NormalPath(constants::DirTemplates), widgets = NormalPath(constants::DirWidgets);
  std::vector<uint32_t> ids;
  bool outside = false;
  auto add = [&](const std::string& file, const std::string& root) {
    std::string n = NormalPath(file);
    // A file outside the watched folders never reports a change: its pages
    // are redone on every rebuild, as a full build would.
    if (!under(n, root) || n.find('\0') != std::string::npos) outside = true;
    auto [it, fresh] = inputs_.try_emplace(n, static_cast<uint32_t>(inputs_.size()));
    ids.push_back(it->second);
  };
  add(constants::DirTemplates + deps.templateName + ".tmpl", templates);
  for (const std::string& name : deps.widgets)
    for (const std::string& file : WidgetFiles(name)) add(file, widgets);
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
  for (auto it = inputs_.lower_bound(path); it != inputs_.end() && under(it->first, path); ++it)
    read[it->second] = any = true;
  if (!any) return;
  std::vector<bool> hit(sets_.size(), false);
  for (size_t s = 0; s < sets_.size(); ++s)
    for (uint32_t id : sets_[s]) hit[s] = hit[s] || read[id];
  for (const auto& [rel, set] : pages_)
    if (hit[set]) out.insert(rel);
}

unsigned SiteGraph::pageMode(const std::string& rel) const {
  // A page written over an include keeps the include's permission bits, as the
  // full build's copy is truncated and rewritten in place.
  struct stat st;
  if (kindAt(constants::DirInclude + rel, &st) == 'f') return 0666 | (st.st_mode & 0777);
  return 0666;
}

void SiteGraph::pruneFolders(std::string rel) {
  // A folder of the output is there for an include folder or for what it holds.
  for (; !rel.empty(); rel = parentOf(rel)) {
    if (kindAt(constants::DirInclude + rel) == 'd') return;
    if (::rmdir((dist_ + rel).c_str()) != 0) return;
  }
}

namespace {

util::Error copyInclude(const std::string& rel, const std::string& dist) {
  std::string src = constants::DirInclude + rel, target = dist + rel;
  std::string data;
  struct stat st;
  if (kindAt(src, &st) != 'f') return util::Error::Op("CopyFS", rel, "invalid argument");
  if (util::Error e = util::ReadFile(src, data)) return e;
  std::string dir = parentOf(rel);
  if (!dir.empty()) {
    if (util::Error e = util::MakeDirMode(dist + dir, 0777)) return e;
  }
  return util::ReplaceFile(target, data, 0666 | (st.st_mode & 0777));
}

}  // namespace

void SiteGraph::removeOutput(const std::string& rel) {
  // No page owns the path any more: an include of that path shows through again.
  if (kindAt(constants::DirInclude + rel) == 'f') {
    if (util::Error e = copyInclude(rel, dist_)) logger::ErrorErr("Unable to Copy Includes: ", e);
    return;
  }
  if (kindAt(dist_ + rel) == 'd') return;
  ::unlink((dist_ + rel).c_str());
  pruneFolders(parentOf(rel));
}

bool SiteGraph::reconcilePages(const std::string& rel, std::set<std::string>& redo) {
  // The page files now at or below rel, against those the last build knew.
  std::set<std::string> found;
  std::string root = constants::DirPages + rel;
  char kind = kindAt(root);
  if (kind == 'd') {
    util::Error err = util::Walk(root, [&](const std::string&, const std::string& r, util::EntryKind k,
                                           const util::Error& e) -> util::Error {
      if (e) return e;
      std::string full = joinRel(rel, r);
      if (k != util::EntryKind::Dir && isPageFile(full)) found.insert(full);
      return {};
    });
    if (err) return false;
  } else if (kind && isPageFile(rel)) {
    found.insert(rel);
  }
  std::vector<std::string> gone;
  const std::string scope = rel.empty() ? "." : rel;
  for (auto it = pages_.lower_bound(rel); it != pages_.end() && under(it->first, scope); ++it)
    if (!found.count(it->first)) gone.push_back(it->first);
  for (const std::string& g : gone) {
    pages_.erase(g);
    removeOutput(g);
  }
  for (const std::string& f : found) {
    pages_.try_emplace(f, kNoInputs);  // owns its output path from now on
    redo.insert(f);
  }
  return true;
}

bool SiteGraph::reconcileIncludes(const std::string& rel, std::set<std::string>& redo) {
  auto pageOwns = [&](const std::string& r) { return pages_.count(r) != 0; };
  // First drop what no source accounts for any more at or below rel.
  std::string out = dist_ + rel;
  char outKind = kindAt(out);
  if (outKind == 'd') {
    std::vector<std::string> dirs;
    util::Error err = util::Walk(out, [&](const std::string& path, const std::string& r, util::EntryKind k,
                                          const util::Error& e) -> util::Error {
      if (e) return e;
      std::string full = joinRel(rel, r);
      if (k == util::EntryKind::Dir) {
        dirs.push_back(full);
      } else if (pageOwns(full)) {
        // Its permission bits may have come from an include that is gone.
        redo.insert(full);
      } else if (kindAt(constants::DirInclude + full) != 'f') {
        ::unlink(path.c_str());
      }
      return {};
    });
    if (err) return false;
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
      if (!it->empty() && kindAt(constants::DirInclude + *it) != 'd') ::rmdir((dist_ + *it).c_str());
  } else if (outKind) {
    if (pageOwns(rel)) redo.insert(rel);
    else if (kindAt(constants::DirInclude + rel) != 'f') ::unlink(out.c_str());
  }
  // Then copy what the include folder holds at or below rel.
  std::string src = constants::DirInclude + rel;
  char kind = kindAt(src);
  if (kind == 'o') return false;
  if (kind == 'f') {
    if (pageOwns(rel)) redo.insert(rel);
    else if (util::Error e = copyInclude(rel, dist_)) logger::ErrorErr("Unable to Copy Includes: ", e);
  } else if (kind == 'd') {
    bool other = false;
    util::Error err = util::Walk(src, [&](const std::string&, const std::string& r, util::EntryKind k,
                                          const util::Error& e) -> util::Error {
      if (e) return e;
      std::string full = joinRel(rel, r);
      if (k == util::EntryKind::Dir) return util::MakeDirMode(dist_ + (full.empty() ? "." : full), 0777);
      if (k != util::EntryKind::Regular) {
        other = true;  // the full build refuses it and stops copying
        return util::Error("other");
      }
      if (pageOwns(full)) redo.insert(full);
      else if (util::Error ce = copyInclude(full, dist_)) logger::ErrorErr("Unable to Copy Includes: ", ce);
      return {};
    });
    if (err || other) return false;
  }
  if (!kind) pruneFolders(rel);
  return true;
}

void SiteGraph::compile(const std::string& rel) {
  PageWorker job;
  job.Path = constants::DirPages + rel;
  if (util::Error e = util::ReadFile(job.Path, job.Content)) {
    logger::Errorf("Failed to read: %s \xE2\x80\x94 %v", job.Path, e);
    pages_.erase(rel);
    removeOutput(rel);
    return;
  }
  RenderTarget target;
  target.outDir = dist_;
  target.replace = true;
  target.mode = pageMode(rel);
  auto start = std::chrono::steady_clock::now();
  compilePage(job, *ctx_, target, nullptr);
  util::Duration took = std::chrono::steady_clock::now() - start;
  logger::Infof("Compiled: %v in %v", job.Path, took);
}

bool SiteGraph::Update(const std::vector<std::string>& changed, const std::string& outDir) {
  dist_ = outDir.empty() ? constants::DirDist : outDir;
  if (!unsafeDistReason(outDir).empty()) return false;
  const std::string pages = NormalPath(constants::DirPages), includes = NormalPath(constants::DirInclude),
                    templates = NormalPath(constants::DirTemplates), widgets = NormalPath(constants::DirWidgets);
  std::vector<std::string> pageRels, includeRels, inputs;
  for (const std::string& p : changed) {
    if (p.empty()) return false;
    std::string n = NormalPath(p);
    int roots = under(n, pages) + under(n, includes) + under(n, templates) + under(n, widgets);
    if (roots != 1) return false;
    if (under(n, pages)) pageRels.push_back(below(n, pages));
    else if (under(n, includes)) includeRels.push_back(below(n, includes));
    else inputs.push_back(n);
  }
  // A page's header feeds lists of pages, the sitemap and the feed, which
  // the recorded inputs do not cover: a changed page asks for a full build.
  if (!pageRels.empty() && (constants::SiteLists || WantSiteFiles())) return false;
  std::set<std::string> redo;
  for (const std::string& rel : pageRels)
    if (!reconcilePages(rel, redo)) return false;
  for (const std::string& rel : includeRels)
    if (!reconcileIncludes(rel, redo)) return false;
  for (const std::string& in : inputs) readersOf(in, redo);
  if (std::find(setVolatile_.begin(), setVolatile_.end(), true) != setVolatile_.end()) {
    for (const auto& [rel, set] : pages_)
      if (setVolatile_[set]) redo.insert(rel);
  }
  // Past half the site a full build costs less than redoing page by page.
  if (redo.size() > 64 && redo.size() * 2 > pages_.size()) return false;
  FlushWidgetCache();
  FlushTemplateCache();
  // One snapshot of the environment for the pages redone, as a build takes.
  BuildContext ctx{dist_, Environment::Capture(), this};
  ctx_ = &ctx;
  for (const std::string& rel : redo) compile(rel);
  ctx_ = nullptr;
  return true;
}

}  // namespace compiler
