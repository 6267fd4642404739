#include "compiler/check/linkcheck.h"

#include <libxml/HTMLparser.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <tuple>

#include "compiler/markup/diagnostics.h"
#include "compiler/markup/html_push.h"
#include "compiler/markup/sources.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/quote.h"
#include "util/url.h"

namespace compiler {

namespace {


// The targets one parse found: the first count of targets, whose strings
// keep their room from page to page on the same thread.
struct Found {
  const std::string* rel = nullptr;
  std::vector<std::string> targets;
  size_t count = 0;
  // The ids of the page's elements (and the names of its anchors), and its
  // links to a part of a page: the target ("" for the page itself when the
  // link is only "#part") and the part.
  std::vector<std::string> ids;
  std::vector<std::pair<std::string, std::string>> parts;
};

// The part after "#" of an href, or empty. "#top" and "#" need no element:
// a browser goes to the top of the page.
std::string_view fragmentOf(std::string_view link) {
  size_t hash = link.find('#');
  if (hash == std::string_view::npos) return {};
  std::string_view part = link.substr(hash + 1);
  while (!part.empty() && (part.back() == ' ' || part.back() == '\t' || part.back() == '\n' || part.back() == '\r'))
    part.remove_suffix(1);
  if (part.empty() || strncasecmp(part.data(), "top", part.size()) == 0) return {};
  return part;
}

void onStartElement(void* ctx, const xmlChar* name, const xmlChar** attrs) {
  if (!attrs) return;
  auto* f = static_cast<Found*>(ctx);
  for (int i = 0; attrs[i]; i += 2) {
    const char* key = reinterpret_cast<const char*>(attrs[i]);
    const char* value = reinterpret_cast<const char*>(attrs[i + 1]);
    if (!value) continue;
    if (strcasecmp(key, "id") == 0 ||
        (strcasecmp(key, "name") == 0 && name && strcasecmp(reinterpret_cast<const char*>(name), "a") == 0)) {
      f->ids.emplace_back(value);
      continue;
    }
    bool href = strcasecmp(key, "href") == 0;
    if (!href && strcasecmp(key, "src") != 0) continue;
    if (f->count == f->targets.size()) f->targets.emplace_back();
    bool local = ResolveLink(value, *f->rel, f->targets[f->count]);
    if (local) ++f->count;
    std::string_view part = href ? fragmentOf(value) : std::string_view();
    if (part.empty()) continue;
    std::string_view v(value);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r'))
      v.remove_prefix(1);
    if (local) f->parts.emplace_back(f->targets[f->count - 1], part);
    else if (v.front() == '#') f->parts.emplace_back(*f->rel, part);
  }
}

}  // namespace

namespace {

// A link that starts with the site's own address (the global url, as the
// starter writes its links: "http://localhost:8080/custom.html") is a
// root-relative link; the rest is kept in room.
std::string_view siteRelative(std::string_view link, std::string& room) {
  auto url = constants::Globals.find("url");
  if (url == constants::Globals.end()) return link;
  std::string_view site = url->second;
  while (!site.empty() && site.back() == '/') site.remove_suffix(1);
  size_t scheme = site.find("://");
  if (scheme == std::string_view::npos || scheme == 0 || site.size() == scheme + 3) return link;
  if (link.size() < site.size() || strncasecmp(link.data(), site.data(), site.size()) != 0) return link;
  std::string_view rest = link.substr(site.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return link;
  room = "/";
  room.append(rest.empty() || rest.front() != '/' ? rest : rest.substr(1));
  return room;
}

}  // namespace

bool ResolveLink(std::string_view link, const std::string& rel, std::string& target) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!link.empty() && space(link.front())) link.remove_prefix(1);
  while (!link.empty() && space(link.back())) link.remove_suffix(1);
  thread_local std::string siteRoom;
  link = siteRelative(link, siteRoom);
  if (link.empty() || link.front() == '#' || link.front() == '?' || link.starts_with("//")) return false;
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  size_t colon = link.find_first_of(":/?#");
  if (colon != std::string_view::npos && link[colon] == ':' && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(link[0])))
    return false;
  link = link.substr(0, link.find_first_of("?#"));
  // Room kept by the thread from link to link.
  thread_local std::string path;
  thread_local std::vector<std::string_view> segs;
  path.clear();
  segs.clear();
  for (size_t i = 0; i < link.size(); ++i) {
    int hi, lo;
    if (link[i] == '%' && i + 2 < link.size() && (hi = util::HexValue(link[i + 1])) >= 0 &&
        (lo = util::HexValue(link[i + 2])) >= 0) {
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += link[i];
    }
  }
  // The segments of the page's folder, then of the link; ".." stops at the
  // root, as in a browser.
  std::string_view base = path.front() == '/' ? std::string_view() : std::string_view(rel);
  auto add = [&](std::string_view s, bool last) {
    if (s == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (s != "." && (!s.empty() || last)) {
      segs.push_back(s);
    }
  };
  if (!base.empty()) {
    size_t slash = base.rfind('/');
    base = slash == std::string_view::npos ? std::string_view() : base.substr(0, slash);
    for (size_t from = 0; !base.empty() && from <= base.size();) {
      size_t to = std::min(base.find('/', from), base.size());
      add(base.substr(from, to - from), false);
      from = to + 1;
    }
  }
  std::string_view p = path;
  bool folder = p.back() == '/' || p.ends_with("/.") || p.ends_with("/..") || p == "." || p == "..";
  for (size_t from = 0; from <= p.size();) {
    size_t to = std::min(p.find('/', from), p.size());
    add(p.substr(from, to - from), false);
    from = to + 1;
  }
  target.clear();
  for (std::string_view s : segs) {
    target.append(s);
    target += '/';
  }
  if (!folder && !target.empty()) target.pop_back();
  return true;
}

namespace {

// Reads html, a page written at rel, into found: its local targets, sorted,
// each once.
void readLinks(std::string_view html, const std::string& rel, Found& found) {
  found.rel = &rel;
  found.count = 0;
  found.ids.clear();
  found.parts.clear();
  htmlSAXHandler sax{};
  sax.startElement = onStartElement;
  // A parser made for the page: one kept by the thread and reset reads no
  // faster, the parse itself being nearly all of the time.
  if (!PushHtml(sax, &found, html, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET)) return;
  auto first = found.targets.begin(), last = first + static_cast<ptrdiff_t>(found.count);
  std::sort(first, last);
  found.count = static_cast<size_t>(std::unique(first, last) - first);
}

}  // namespace

std::vector<std::string> LocalLinks(std::string_view html, const std::string& rel) {
  Found found;
  readLinks(html, rel, found);
  found.targets.resize(found.count);
  return std::move(found.targets);
}

bool LinkCheck::Exists(const std::string& target) const {
  std::string path = outDir_ + target;
  if (util::IsRegular(path)) return true;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (!path.empty() && path.back() != '/') path += '/';
  return util::IsRegular(path + constants::FileIndex);
}

bool LinkCheck::written(uint32_t id) const {
  // A path interned after the last state was kept has none yet.
  return id != PathTable::kNone && id < states_.size() && (states_[id] & kWritten);
}

uint8_t& LinkCheck::state(uint32_t id) {
  if (id >= states_.size()) states_.resize(id + 1, 0);
  return states_[id];
}

void LinkCheck::Beside() {
  drained_.Add(1);
  util::Status err;
  if (util::WorkerPool::Process().RunApart([this] { drain(); }, err)) {
    std::lock_guard lock(handMu_);
    beside_ = true;
    return;
  }
  drained_.Done();
}

void LinkCheck::Check(std::string page, std::string out, std::string html) {
  {
    std::unique_lock lock(handMu_);
    if (beside_) {
      if (handed_.size() >= kHanded) {
        ++workersWaiting_;
        toWorkers_.wait(lock, [&] { return handed_.size() < kHanded; });
        --workersWaiting_;
      }
      handed_.push_back({std::move(page), std::move(out), std::move(html)});
      // The reader is woken for a few pages at a time: a wake is a system
      // call, dearer than a short page's wait.
      bool wake = readerWaiting_ && handed_.size() >= kWakeAt;
      lock.unlock();
      if (wake) toReader_.notify_one();
      return;
    }
  }
  read(page, out, html);
}

void LinkCheck::drain() {
  std::deque<Written> taken;
  std::unique_lock lock(handMu_);
  for (;;) {
    if (handed_.size() < kWakeAt && !closed_) {
      readerWaiting_ = true;
      toReader_.wait(lock, [&] { return handed_.size() >= kWakeAt || closed_; });
      readerWaiting_ = false;
    }
    if (handed_.empty()) break;
    taken.swap(handed_);
    bool wake = workersWaiting_ > 0;
    lock.unlock();
    if (wake) toWorkers_.notify_all();
    for (Written& w : taken) read(w.page, w.out, w.html);
    taken.clear();
    lock.lock();
  }
  lock.unlock();
  drained_.Done();
}

void LinkCheck::read(const std::string& page, const std::string& out, std::string_view html) {
  thread_local Found links;
  readLinks(html, out, links);
  std::lock_guard lock(mu_);
  uint32_t p = paths_.Id(page);
  state(paths_.Id(out)) |= kWritten;
  if (index_) {
    state(p) |= kChecked;
    checked_.push_back(p);
  }
  for (size_t i = 0; i < links.count; ++i) {
    uint32_t t = paths_.Id(links.targets[i]);
    // Without an index, a link to a page written already is done with.
    if (index_ || !(state(t) & kWritten)) edges_.push_back({p, t});
  }
  std::sort(links.ids.begin(), links.ids.end());
  ids_[paths_.Id(out)] = links.ids;
  for (auto& [target, part] : links.parts) parts_.push_back({p, paths_.Id(target), std::move(part)});
}

bool LinkCheck::hasId(uint32_t target, const std::string& id) {
  std::string name(paths_.Name(target));
  if (name.empty() || name.back() == '/') {
    name += constants::FileIndex;
    target = paths_.Id(name);
  }
  auto it = ids_.find(target);
  if (it == ids_.end()) {
    // Written before this build, or not a page: read from the output folder.
    std::vector<std::string> ids;
    std::string html;
    if (name.ends_with(".html") && util::ReadFile(outDir_ + name, html).ok()) {
      thread_local Found other;
      readLinks(html, name, other);
      ids = std::move(other.ids);
      std::sort(ids.begin(), ids.end());
    } else {
      ids.push_back(id);  // nothing to check it against
    }
    it = ids_.emplace(target, std::move(ids)).first;
  }
  return std::binary_search(it->second.begin(), it->second.end(), id);
}

void LinkCheck::Unwritten(const std::string& out) {
  std::lock_guard lock(mu_);
  state(paths_.Id(out)) |= kWritten;
}

void LinkCheck::Made(const std::string& page, std::string by) {
  std::lock_guard lock(mu_);
  made_[page] = std::move(by);
}

void LinkCheck::Recheck(const std::vector<std::string>& removedPages, const std::vector<std::string>& removedOutputs) {
  if (!index_) return;
  forgotten_.insert(forgotten_.end(), removedPages.begin(), removedPages.end());
  std::vector<std::string> gone(removedPages.begin(), removedPages.end());
  std::sort(gone.begin(), gone.end());
  // With clean URLs, "custom" went with custom.html.
  std::vector<std::string> outputs = removedOutputs;
  if (cleanUrls_)
    for (const std::string& o : removedOutputs)
      if (o.ends_with(".html")) outputs.push_back(o.substr(0, o.size() - 5));
  for (auto& [page, targets] : index_->LinkingTo(outputs)) {
    if (std::binary_search(gone.begin(), gone.end(), page)) continue;
    uint32_t p = paths_.Id(page);
    if (state(p) & kChecked) continue;  // redone in this build: its links are new
    state(p) |= kChecked;
    checked_.push_back(p);
    for (const std::string& t : targets) edges_.push_back({p, paths_.Id(t)});
  }
}

bool LinkCheck::found(uint32_t target) {
  uint8_t& s = state(target);
  if (s & kWritten) return true;
  if (s & kMissing) return false;
  std::string_view t = paths_.Name(target);
  bool ok = false;
  if (t.empty() || t.back() == '/') {
    // A folder counts when its index file was written in this build.
    uint32_t index = paths_.Find(std::string(t) + constants::FileIndex);
    ok = written(index);
  }
  ok = ok || Exists(std::string(t));
  if (!ok && cleanUrls_ && !t.empty() && t.back() != '/') {
    // The server answers a clean URL ("custom") with its page ("custom.html").
    std::string page = std::string(t) + ".html";
    ok = written(paths_.Find(page)) || Exists(page);
  }
  state(target) |= ok ? kWritten : kMissing;
  return ok;
}

void LinkCheck::Finish() {
  {
    std::lock_guard hand(handMu_);
    closed_ = true;
  }
  toReader_.notify_all();
  drained_.Wait();
  std::lock_guard lock(mu_);
  std::vector<Edge> broken;
  for (const Edge& e : edges_)
    if (!found(e.target)) broken.push_back(e);
  // By page, then by target, so that the warnings come out in a fixed order.
  auto key = [&](const Edge& e) { return std::pair(paths_.Name(e.page), paths_.Name(e.target)); };
  std::sort(broken.begin(), broken.end(), [&](const Edge& a, const Edge& b) { return key(a) < key(b); });
  broken.erase(std::unique(broken.begin(), broken.end(),
                           [](const Edge& a, const Edge& b) { return a.page == b.page && a.target == b.target; }),
               broken.end());
  std::vector<Diagnostic> warnings;
  warnings.reserve(broken.size());
  // A page the build makes is named by its output and its maker.
  auto place = [&](Diagnostic& d, uint32_t page) {
    std::string name(paths_.Name(page));
    auto made = made_.find(name);
    d.file = made == made_.end() ? PageFile(name) : constants::DirDist + name;
    if (made != made_.end()) d.message += ", on " + made->second;
  };
  for (const Edge& e : broken) {
    std::string_view t = paths_.Name(e.target);
    Diagnostic& d = warnings.emplace_back();
    d.severity = Severity::Warning;
    d.message = "link to " + (t.empty() ? std::string("/") : util::QuoteControl(t)) + ": no such page";
    place(d, e.page);
  }
  // A link to a part of a page that exists needs an element with that id.
  std::sort(parts_.begin(), parts_.end(), [&](const Part& a, const Part& b) {
    return std::tuple(paths_.Name(a.page), paths_.Name(a.target), a.id) <
           std::tuple(paths_.Name(b.page), paths_.Name(b.target), b.id);
  });
  for (size_t i = 0; i < parts_.size(); ++i) {
    const Part& l = parts_[i];
    if (i > 0 && l.page == parts_[i - 1].page && l.target == parts_[i - 1].target && l.id == parts_[i - 1].id) continue;
    if (!found(l.target) || hasId(l.target, l.id)) continue;
    std::string_view t = paths_.Name(l.target);
    Diagnostic& d = warnings.emplace_back();
    d.severity = Severity::Warning;
    d.message = "link to " + (t.empty() ? std::string("/") : std::string(t)) + "#" + l.id + ": no element with id \"" +
                l.id + "\" there";
    place(d, l.page);
  }
  ReportAll(warnings, tally_);
  parts_.clear();
  ids_.clear();
  if (index_) {
    std::vector<std::string> pages = std::move(forgotten_);
    for (uint32_t p : checked_) pages.emplace_back(paths_.Name(p));
    index_->Forget(pages);
    for (const Edge& e : edges_) index_->Add(paths_.Name(e.page), paths_.Name(e.target));
  }
  edges_.clear();
  checked_.clear();
  forgotten_.clear();
  states_.clear();
  paths_.Clear();
}

}  // namespace compiler
