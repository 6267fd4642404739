#include "compiler/site/site_index.h"
#include "compiler/page/front_matter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "compiler/site/dates.h"
#include "compiler/markup/lexer.h"
#include "compiler/page/markdown.h"
#include "compiler/page/page_facts.h"
#include "compiler/page/pages.h"
#include "compiler/markup/parser.h"
#include "compiler/markup/sources.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fd.h"
#include "util/fs.h"
#include "util/parallel_for.h"
#include "util/unicode.h"
#include "util/path.h"

namespace compiler {

namespace {

// How much of a page file is read first: a header tag fits many times over.
constexpr size_t kHeadBytes = 4096;

void putText(std::string& out, std::string_view s) {
  uint32_t n = static_cast<uint32_t>(s.size());
  char len[4];
  std::memcpy(len, &n, 4);
  out.append(len, 4).append(s);
}

// The next text of a packed entry list at pos, moving pos past it.
std::string_view takeText(std::string_view packed, size_t& pos) {
  uint32_t n = 0;
  std::memcpy(&n, packed.data() + pos, 4);
  std::string_view s = packed.substr(pos + 4, n);
  pos += 4 + n;
  return s;
}

}  // namespace

namespace {

// Adds the facts of the page read whole as text to its attributes.
void addFacts(const Features& f, const std::string& path, std::string_view text, std::map<std::string, std::string>& attrs) {
  if (!IsMarkdownSource(f, path)) return MarkupFacts(text, attrs);
  // A card shows no table of contents: the headings are not read.
  MarkdownFacts(f, MarkdownBody(f, text), nullptr, {}, attrs);
}

}  // namespace

bool IsDraftValue(std::string_view v) { return v.size() == 4 && util::ToLower(std::string(v)) == "true"; }

bool PageEntry::Get(std::string_view key, std::string_view& out) const {
  for (size_t pos = 0; pos < vars.size();) {
    std::string_view k = takeText(vars, pos);
    std::string_view v = takeText(vars, pos);
    if (k == key) {
      out = v;
      return true;
    }
  }
  return false;
}

std::map<std::string, std::string> PageEntry::Vars(const Features& f) const {
  std::map<std::string, std::string> m;
  for (size_t pos = 0; pos < vars.size();) {
    std::string_view k = takeText(vars, pos);
    std::string_view v = takeText(vars, pos);
    m.emplace_hint(m.end(), k, v);  // kept in key order
  }
  if (!whole && IndexFacts(f)) {
    // Read without its facts before a card named one (a widget edited under
    // watch): the page is read whole now.
    std::string text;
    if (util::ReadSourceFile(constants::DirPages, PageFile(path), text).ok()) addFacts(f, path, text, m);
  }
  return m;
}

void PageEntry::SetVars(const std::map<std::string, std::string>& attrs) {
  vars.clear();
  for (const auto& [k, v] : attrs) {
    putText(vars, k);
    putText(vars, v);
  }
  vars.shrink_to_fit();
  auto d = attrs.find("draft");
  draft = d != attrs.end() && IsDraftValue(d->second);
}

// The index holds pages only: a path ending in ".md" is a Markdown page.
std::string PageEntry::OutputPath() const {
  return path.ends_with(".md") ? path.substr(0, path.size() - 3) + ".html" : path;
}

void SiteIndex::forgetLists() {
  std::lock_guard lock(listsMu_);
  lists_.clear();
}

std::shared_ptr<const SiteIndex::List> SiteIndex::Listed(const std::string& folder, bool recursive,
                                                         const std::string& sort, bool desc) const {
  std::string key = folder;
  key += '\0';
  key += recursive ? 'r' : '-';
  key += desc ? 'd' : 'a';
  key += features_.SiteDates ? 'D' : '-';
  key += features_.SiteSection ? 'S' : '-';
  key += sort;
  {
    std::lock_guard lock(listsMu_);
    auto it = lists_.find(key);
    if (it != lists_.end()) return it->second;
  }
  // Made outside the lock; two workers asking at once may both make it, the
  // first one kept.
  auto list = std::make_shared<List>();
  for (const PageEntry* e : InFolder(folder, recursive))
    if (!e->draft) list->push_back(e);
  SortListed(features_, *list, sort, desc);
  std::lock_guard lock(listsMu_);
  return lists_.try_emplace(std::move(key), std::move(list)).first->second;
}

void SiteIndex::dropTwins() {
  if (!features_.SiteMarkdown) return;
  auto twinIn = [&](const PageEntry& e) {
    if (!IsMarkdownSource(features_, e.path)) return false;
    std::string twin = SourceTwin(features_, e.path);
    auto it = std::lower_bound(pages_.begin(), pages_.end(), twin,
                               [](const PageEntry& p, const std::string& t) { return p.path < t; });
    return it != pages_.end() && it->path == twin;
  };
  std::vector<char> drop(pages_.size());
  bool any = false;
  for (size_t i = 0; i < pages_.size(); ++i) any |= (drop[i] = twinIn(pages_[i])) != 0;
  if (!any) return;
  size_t i = 0;
  pages_.erase(std::remove_if(pages_.begin(), pages_.end(), [&](const PageEntry&) { return drop[i++] != 0; }),
               pages_.end());
}

void SiteIndex::SetParts(const std::string& path, size_t count) {
  std::lock_guard lock(partsMu_);
  if (count > 1) parts_.insert_or_assign(path, count);
  else parts_.erase(path);
}

size_t SiteIndex::Parts(const std::string& path) const {
  std::lock_guard lock(partsMu_);
  auto it = parts_.find(path);
  return it == parts_.end() ? 1 : it->second;
}

bool SiteIndex::AnyParts() const {
  std::lock_guard lock(partsMu_);
  return !parts_.empty();
}

void SiteIndex::Clear(const Features& f) {
  features_ = f;
  {
    std::lock_guard lock(partsMu_);
    parts_.clear();
  }
  forgetLists();
  pages_.clear();
  folders_.clear();
  scanned_ = false;
}

void SiteIndex::Add(PageEntry e) {
  std::lock_guard lock(mu_);
  forgetLists();
  folders_.insert(util::FolderOf(e.path));
  pages_.push_back(std::move(e));
}

void SiteIndex::Sort() {
  forgetLists();
  std::sort(pages_.begin(), pages_.end(), [](const PageEntry& a, const PageEntry& b) { return a.path < b.path; });
  dropTwins();
}

void SiteIndex::Scan(int threads) {
  scanned_ = true;
  // Pages are read whole only when a list card or the feed can show what
  // only the whole page tells: the files are asked again, once.
  ForgetNamedFacts();
  (void)IndexFacts(features_);
  folders_.insert(std::string());
  // The entries are made in place: no second list of paths at any time.
  size_t first = pages_.size();
  (void)util::Walk(constants::DirPages,
             [&](const std::string&, const std::string& rel, util::EntryKind kind, const util::Status& err) {
               if (!err.ok()) return util::Status();
               if (kind == util::EntryKind::Dir && !rel.empty()) {
                 folders_.insert(rel + "/");
               } else if (kind != util::EntryKind::Dir && IsPageSource(features_, rel)) {
                 pages_.emplace_back();
                 pages_.back().path = rel;
               }
               return util::Status();
             });
  size_t n = pages_.size() - first;
  std::vector<char> ok(n, 0);
  // One read buffer per thread.
  util::ParallelFor<std::string>(n, {.threads = n > 64 ? threads : 1}, [&](size_t i, std::string& buf) {
    PageEntry& e = pages_[first + i];
    ok[i] = ReadHeader(features_, PageFile(e.path), e, &buf).ok();
  });
  size_t i = 0;
  pages_.erase(std::remove_if(pages_.begin() + static_cast<std::ptrdiff_t>(first), pages_.end(),
                              [&](const PageEntry&) { return !ok[i++]; }),
               pages_.end());
  pages_.shrink_to_fit();
  Sort();
}

namespace {

// The UTC day of a time in seconds since the epoch, rounded down.
int64_t dayOf(int64_t t) { return (t >= 0 ? t : t - 86399) / 86400; }

std::vector<PageEntry>::iterator at(std::vector<PageEntry>& pages, const std::string& path) {
  return std::lower_bound(pages.begin(), pages.end(), path,
                          [](const PageEntry& e, const std::string& p) { return e.path < p; });
}

}  // namespace

bool SiteIndex::Put(PageEntry e, bool* newDay) {
  forgetLists();
  if (std::string twin = SourceTwin(features_, e.path); !twin.empty()) {
    // Of a Markdown page and the HTML page of its output only the HTML one is built.
    auto t = at(pages_, twin);
    if (t != pages_.end() && t->path == twin) {
      if (IsMarkdownSource(features_, e.path)) return Remove(e.path);
      pages_.erase(t);
    }
  }
  folders_.insert(util::FolderOf(e.path));
  auto it = at(pages_, e.path);
  if (it != pages_.end() && it->path == e.path) {
    bool changed = it->vars != e.vars || it->draft != e.draft;
    if (newDay) *newDay = dayOf(it->mtime) != dayOf(e.mtime);
    *it = std::move(e);
    return changed;
  }
  if (newDay) *newDay = true;
  pages_.insert(it, std::move(e));
  return true;
}

bool SiteIndex::Remove(const std::string& path) {
  forgetLists();
  SetParts(path, 1);
  auto it = at(pages_, path);
  if (it == pages_.end() || it->path != path) return false;
  pages_.erase(it);
  return true;
}

std::vector<const PageEntry*> SiteIndex::InFolder(const std::string& folder, bool recursive) const {
  std::vector<const PageEntry*> out;
  auto it = std::lower_bound(pages_.begin(), pages_.end(), folder,
                             [](const PageEntry& e, const std::string& f) { return e.path < f; });
  for (; it != pages_.end() && it->path.compare(0, folder.size(), folder) == 0; ++it)
    if (recursive || it->path.find('/', folder.size()) == std::string::npos) out.push_back(&*it);
  return out;
}

bool SiteIndex::HasFolder(const std::string& folder) const {
  if (folders_.count(folder)) return true;
  if (scanned_) return false;
  auto it = folders_.lower_bound(folder);
  return it != folders_.end() && it->compare(0, folder.size(), folder) == 0;
}

util::Status ReadHeader(const Features& f, const std::string& path, PageEntry& e, std::string* buf) {
  std::string own;
  std::string& head = buf ? *buf : own;
  // Read as every source is: no link followed (the build refuses it as a page), no pipe waited on.
  util::Fd file;
  struct stat st;
  if (util::Status err = util::OpenSourceFile(constants::DirPages, path, file, st); !err.ok()) return err;
  int fd = file.Get();
  e.mtime = st.st_mtim.tv_sec;
  head.resize(kHeadBytes);
  size_t got = 0;
  while (got < head.size()) {
    ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  std::map<std::string, std::string> attrs;
  // With the facts of pages in the index, the page is read whole.
  bool whole = IndexFacts(f);
  if (whole && got == kHeadBytes)
    if (util::Status err = util::ReadRest(fd, path, head); !err.ok()) return err;
  auto setVars = [&] {
    if (whole) addFacts(f, path, head, attrs);
    e.SetVars(attrs);
    e.whole = whole;
  };
  bool found;
  if (IsMarkdownSource(f, path) && f.SiteFrontMatter && MayHoldFrontMatter(head)) {
    // Front matter stands for the header tag, as the page's reader takes it.
    std::string all = head;
    if (util::Status err = util::ReadRest(fd, path, all); !err.ok()) return err;
    FrontMatter fm = ReadFrontMatter(all);
    if (fm.end > 0) {
      if (!fm.failed) attrs = std::move(fm.vars);
      setVars();
      return {};
    }
  }
  if (IsMarkdownSource(f, path) && !StartsWithHeaderTag(head)) {
    // A Markdown page has a header only at its very start; the rest is prose.
    setVars();
    return {};
  }
  if (got < kHeadBytes) {
    found = ScanHeaderAttributes(head, path, attrs);
  } else {
    // The first bytes end after a "]", so that the scan does not stop inside
    // a tag cut in two.
    size_t end = head.rfind(']');
    found = end != std::string::npos && ScanHeaderAttributes(std::string_view(head).substr(0, end + 1), path, attrs);
  }
  if (!found && got == kHeadBytes) {
    // The header tag lies further in, or is longer than the first bytes.
    std::string all = head;
    if (util::Status err = util::ReadRest(fd, path, all); !err.ok()) return err;
    found = ScanHeaderAttributes(all, path, attrs);
  }
  setVars();
  return {};
}

bool IndexPage(const Page& page, const std::string& path, SiteIndex& index, bool drafts) {
  const std::map<std::string, std::string>* attrs = HeaderAttributes(page.shortcodes);
  if (page.features->SiteLists) {
    if (drafts || !attrs) return true;
    auto d = attrs->find("draft");
    if (d == attrs->end() || !IsDraftValue(d->second)) return true;
    logger::Infof("Draft, not written: %s", path);
    return false;
  }
  PageEntry e;
  e.path = page.filepath;
  if (attrs) e.SetVars(*attrs);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) e.mtime = st.st_mtim.tv_sec;
  index.Add(std::move(e));
  return true;
}

const std::map<std::string, std::string>* HeaderAttributes(const std::map<std::string, Shortcode>& shortcodes) {
  const Shortcode* head = FindHeaderTag(shortcodes);
  return head ? &head->attributes : nullptr;
}

util::Status NormalFolder(std::string_view value, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < value.size()) {
    size_t slash = value.find('/', i);
    if (slash == std::string_view::npos) slash = value.size();
    std::string_view part = value.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return util::Status("the folder \"" + std::string(value) + "\" leaves the pages folder");
    out.append(part).push_back('/');
  }
  return {};
}

}  // namespace compiler
