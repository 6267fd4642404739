#include "compiler/site/search_index.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>

#include "compiler/markup/sources.h"
#include "compiler/page/pages.h"
#include "compiler/site/site_index.h"
#include "compiler/site/taxonomy.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/path.h"

namespace compiler {

namespace {

// The length of the UTF-8 sequence at p (n bytes at most), 0 when it is
// none (a stray, overlong or cut byte, a surrogate, past U+10FFFF).
size_t utf8Sequence(const unsigned char* p, size_t n) {
  auto follows = [&](size_t i, unsigned char lo, unsigned char hi) { return i < n && p[i] >= lo && p[i] <= hi; };
  unsigned char c = p[0];
  if (c < 0xC2) return 0;
  if (c < 0xE0) return follows(1, 0x80, 0xBF) ? 2 : 0;
  if (c < 0xF0) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return follows(1, lo, hi) && follows(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c < 0xF5) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return follows(1, lo, hi) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The bytes that stand for themselves in a JSON string.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Whether the sixteen bytes at s all stand for themselves.
bool plain16(const char* s) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  // Below 0x20 or past 0x7f: below 0x20 as signed bytes.
  __m128i odd = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return _mm_movemask_epi8(odd) == 0;
#else
  for (int i = 0; i < 16; ++i)
    if (!kPlain[static_cast<unsigned char>(s[i])]) return false;
  return true;
#endif
}

// Appends s as a JSON string, written as the JSON library writes it (UTF-8
// kept, only what must be escaped escaped); a string that is not UTF-8 is
// left to the library, which replaces its bad bytes by U+FFFD.
void appendString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t start = out.size(), run = 0;
  out += '"';
  for (size_t i = 0; i < s.size();) {
    if (i + 16 <= s.size() && plain16(s.data() + i)) {
      i += 16;
      continue;
    }
    unsigned char c = p[i];
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t n = utf8Sequence(p + i, s.size() - i);
      if (n == 0) {
        out.resize(start);
        out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
      }
      i += n;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char* hex = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

template <class Strings>
void appendStrings(std::string& out, const Strings& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    appendString(out, list[i]);
  }
  out += ']';
}

void appendNumber(std::string& out, size_t n) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// One entry of the index, its keys in order: {"headings":..,["id":..,]
// "tags":..,"text":..,"title":..,"url":..}.
template <class Headings>
void appendEntry(std::string& out, const SearchPage& page, const Headings& headings, std::string_view text,
                 const size_t* id) {
  out += "{\"headings\":";
  appendStrings(out, headings);
  if (id) {
    out += ",\"id\":";
    appendNumber(out, *id);
  }
  out += ",\"tags\":";
  appendStrings(out, page.tags);
  out += ",\"text\":";
  appendString(out, text);
  out += ",\"title\":";
  appendString(out, page.title);
  out += ",\"url\":";
  appendString(out, page.url);
  out += '}';
}

// What the entries of a page worker are made in, kept from page to page.
struct Scratch {
  std::string html;
  std::string text;
  std::vector<SearchHeading> spans;
  std::vector<std::string_view> headings;
  std::vector<std::pair<const Shortcode*, size_t>> stack;

  // Past a page this large, the room is given back.
  static constexpr size_t kKeep = 4u << 20;
  void trim() {
    if (html.capacity() > kKeep) std::string().swap(html);
    if (text.capacity() > kKeep) std::string().swap(text);
  }
};

// The text of block and of the blocks within it, in order, into out.
void flatten(const Shortcode& block, std::string& out, Scratch& scratch) {
  out.clear();
  scratch.stack.assign(1, {&block, 0});
  while (!scratch.stack.empty()) {
    auto& [s, i] = scratch.stack.back();
    if (i >= s->content.size()) {
      scratch.stack.pop_back();
      continue;
    }
    const ContentNode& n = s->content[i++];
    if (n.IsText())
      out += n.Token().Value;
    else if (n.IsShortcode())
      scratch.stack.push_back({&n.Shortcode(), 0});
  }
}

}  // namespace

std::string SearchEntry(const SearchPage& page, size_t id) {
  std::string text = SearchText(page.html);
  std::string out;
  out.reserve(text.size() + page.title.size() + page.url.size() + 96);
  appendEntry(out, page, page.headings, text, &id);
  return out;
}

std::string SearchIndexJoin(const std::vector<std::string>& entries) {
  size_t size = 32;
  for (const std::string& e : entries) size += e.size() + 1;
  std::string out;
  out.reserve(size);
  out += "{\"pages\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    out += entries[i];
  }
  out += "],\"version\":1}";
  return out;
}

std::string SearchIndexJson(const std::vector<SearchPage>& pages) {
  std::vector<std::string> entries;
  entries.reserve(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) entries.push_back(SearchEntry(pages[i], i));
  return SearchIndexJoin(entries);
}

void SearchEntries::Set(const std::string& rel, std::string entry) {
  std::lock_guard lock(mu_);
  auto [it, added] = entries_.try_emplace(rel);
  if (!added && it->second == entry) return;
  it->second = std::move(entry);
  changed_ = true;
}

void SearchEntries::Erase(const std::string& rel) {
  std::lock_guard lock(mu_);
  if (entries_.erase(rel)) changed_ = true;
}

void SearchEntries::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  changed_ = true;
}

bool SearchEntries::Changed() const {
  std::lock_guard lock(mu_);
  return changed_;
}

// Passes the index of the entries to put in pieces, in order: each entry
// with its id first, {"id":n,"headings":...}.
template <class Put>
void SearchEntries::pieces(Put&& put) {
  put("{\"pages\":[");
  size_t id = 0;
  for (const auto& [rel, e] : entries_) {
    char head[40] = ",{\"id\":";
    char* at = head + 7;
    at = std::to_chars(at, head + sizeof head - 1, id).ptr;
    if (e.size() > 2) *at++ = ',';
    put(std::string_view(head + (id ? 0 : 1), at));
    put(std::string_view(e).substr(1));
    ++id;
  }
  put("],\"version\":1}");
  changed_ = false;
}

std::string SearchEntries::Json() {
  std::lock_guard lock(mu_);
  size_t size = 32;
  for (const auto& [rel, e] : entries_) size += e.size() + 32;
  std::string out;
  out.reserve(size);
  pieces([&](std::string_view piece) { out += piece; });
  return out;
}

util::Status SearchEntries::Write(const std::string& path, bool replace) {
  // Replacing, the index is written beside its place under a name no other
  // writer uses: this process's id and a counter.
  static std::atomic<unsigned long> serial{0};
  std::string to = path;
  if (replace)
    to = util::FolderOf(path) + "." + util::BaseName(path) + ".tmp" + std::to_string(::getpid()) + "-" +
         std::to_string(++serial);
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_EXCL : O_TRUNC), 0666);
  if (fd < 0) return util::Status::Errno("open", to, errno);
  // One buffer, filled and written in turn: the index is never whole in memory.
  constexpr size_t kBuffer = 1u << 20;
  std::string buf;
  buf.reserve(kBuffer);
  util::Status e;
  auto flush = [&] {
    if (e.ok()) e = util::WriteAll(fd, buf, to);
    buf.clear();
  };
  {
    std::lock_guard lock(mu_);
    pieces([&](std::string_view piece) {
      if (buf.size() + piece.size() > kBuffer) flush();
      if (piece.size() >= kBuffer) {
        if (e.ok()) e = util::WriteAll(fd, piece, to);
      } else {
        buf += piece;
      }
    });
  }
  flush();
  if (::close(fd) != 0 && e.ok()) e = util::Status::Errno("close", to, errno);
  if (e.ok() && replace && ::rename(to.c_str(), path.c_str()) != 0) e = util::Status::Errno("rename", path, errno);
  if (!e.ok()) ::unlink(to.c_str());
  return e;
}

void RecordSearch(const Page& page, SearchEntries& entries) {
  std::string out = OutputName(*page.features, page.filepath);
  const std::map<std::string, std::string>* attrs = HeaderAttributes(page.shortcodes);
  auto attr = [&](const char* key) -> const std::string* {
    if (!attrs) return nullptr;
    auto it = attrs->find(key);
    return it == attrs->end() ? nullptr : &it->second;
  };
  const std::string* draft = attr("draft");
  if (out == constants::File404 || (draft && IsDraftValue(*draft))) return entries.Erase(page.filepath);
  SearchPage p;
  if (const std::string* t = attr("title"))
    p.title = *t;
  else if (auto d = constants::Defaults.find("title"); d != constants::Defaults.end())
    p.title = d->second;
  p.url = "/" + out;
  const std::string& index = constants::FileIndex;
  if (p.url.size() > index.size() && p.url.ends_with("/" + index)) p.url.resize(p.url.size() - index.size());
  if (const std::string* tags = attr("tags")) p.tags = SplitTerms(*tags);
  // The text is read where the page is made, into room each worker keeps.
  thread_local Scratch scratch;
  scratch.html.clear();
  auto content = page.shortcodes.find("content");
  if (content != page.shortcodes.end()) flatten(content->second, scratch.html, scratch);
  SearchTextInto(scratch.html, scratch.text, &scratch.spans);
  scratch.headings.clear();
  for (const SearchHeading& h : scratch.spans) scratch.headings.push_back(std::string_view(scratch.text).substr(h.from, h.size));
  std::string entry;
  entry.reserve(scratch.text.size() + p.title.size() + p.url.size() + 96);
  appendEntry(entry, p, scratch.headings, scratch.text, nullptr);
  scratch.trim();
  entries.Set(page.filepath, std::move(entry));
}

unsigned WriteSearchIndex(SearchEntries& entries, const std::string& outDir, Problems& problems, bool replace) {
  util::Status e = entries.Write(outDir + kSearchIndexFile, replace);
  if (e.ok()) return 0;
  problems.Errorf("Unable to write %s: %v", kSearchIndexFile, e);
  return 1;
}

}  // namespace compiler
