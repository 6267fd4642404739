#include "compiler/site/search_index.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "compiler/markup/sources.h"
#include "compiler/page/pages.h"
#include "compiler/site/site_index.h"
#include "compiler/site/taxonomy.h"
#include "constants/constants.h"
#include "util/fs.h"

namespace compiler {

namespace {

std::once_flag xmlReady;

// What the reader does not see as text of the page.
bool hidden(const char* name) {
  for (const char* h : {"head", "script", "style", "nav", "noscript", "template"})
    if (std::strcmp(name, h) == 0) return true;
  return false;
}

// Elements inside a line of text: their edges do not part words
// ("un<em>til</em>" reads "until"). Every other element's edges do.
bool inlineElement(const char* name) {
  for (const char* i : {"a", "abbr", "b", "bdi", "bdo", "cite", "code", "data", "del", "dfn", "em", "font", "i",
                        "ins", "kbd", "mark", "q", "s", "samp", "small", "span", "strong", "sub", "sup", "time",
                        "u", "var", "wbr"})
    if (std::strcmp(name, i) == 0) return true;
  return false;
}

struct Text {
  std::string out;
  std::vector<std::string>* headings = nullptr;
  size_t headingAt = std::string::npos;  // where the heading being read starts in out
  int hiddenDepth = 0;
  bool gap = false;  // a space is owed before the next word

  // Appends s[0, n), each run of white space as one space between words.
  void add(const char* s, size_t n) {
    for (size_t i = 0; i < n;) {
      if (space(s[i])) {
        gap = true;
        ++i;
        continue;
      }
      size_t word = i;
      while (i < n && !space(s[i])) ++i;
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(s + word, i - word);
    }
  }

  static bool space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }
};

bool heading(const char* name) {
  return (name[0] == 'h' || name[0] == 'H') && name[1] >= '1' && name[1] <= '6' && name[2] == 0;
}

void onStart(void* data, const xmlChar* name, const xmlChar**) {
  auto* t = static_cast<Text*>(data);
  if (!inlineElement(reinterpret_cast<const char*>(name))) t->gap = true;
  if (t->headings && t->hiddenDepth == 0 && heading(reinterpret_cast<const char*>(name))) t->headingAt = t->out.size();
  if (t->hiddenDepth > 0 || hidden(reinterpret_cast<const char*>(name))) ++t->hiddenDepth;
}

void onEnd(void* data, const xmlChar* name) {
  auto* t = static_cast<Text*>(data);
  if (!inlineElement(reinterpret_cast<const char*>(name))) t->gap = true;
  if (t->hiddenDepth > 0) --t->hiddenDepth;
  if (t->headingAt != std::string::npos && heading(reinterpret_cast<const char*>(name))) {
    size_t at = t->headingAt;
    t->headingAt = std::string::npos;
    while (at < t->out.size() && t->out[at] == ' ') ++at;
    if (at < t->out.size()) t->headings->push_back(t->out.substr(at));
  }
}

void onText(void* data, const xmlChar* s, int n) {
  auto* t = static_cast<Text*>(data);
  if (t->hiddenDepth == 0) t->add(reinterpret_cast<const char*>(s), static_cast<size_t>(n));
}

}  // namespace

std::string SearchText(std::string_view html) { return SearchText(html, nullptr); }

std::string SearchText(std::string_view html, std::vector<std::string>* headings) {
  std::call_once(xmlReady, [] { xmlInitParser(); });
  Text text;
  text.headings = headings;
  htmlSAXHandler sax{};
  sax.startElement = onStart;
  sax.endElement = onEnd;
  sax.characters = onText;
  sax.cdataBlock = onText;  // the contents of script and style: counted as hidden
  htmlParserCtxtPtr ctx = htmlCreatePushParserCtxt(&sax, &text, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (!ctx) return "";
  htmlCtxtUseOptions(ctx, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  // The parser takes an int length: a page past 2 GiB is read in pieces.
  constexpr size_t kPiece = 1u << 30;
  do {
    size_t n = std::min(html.size(), kPiece);
    htmlParseChunk(ctx, html.data(), static_cast<int>(n), n == html.size());
    html.remove_prefix(n);
  } while (!html.empty());
  if (ctx->myDoc) xmlFreeDoc(ctx->myDoc);
  htmlFreeParserCtxt(ctx);
  return std::move(text.out);
}

std::string SearchEntry(const SearchPage& page, size_t id) {
  nlohmann::json entry = {{"id", id},
                          {"title", page.title},
                          {"url", page.url},
                          {"headings", page.headings},
                          {"tags", page.tags},
                          {"text", SearchText(page.html)}};
  return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

void SearchEntries::Set(const std::string& rel, const SearchPage& page) {
  std::vector<std::string> headings = page.headings;
  std::string text = SearchText(page.html, headings.empty() ? &headings : nullptr);
  nlohmann::json entry = {
      {"title", page.title}, {"url", page.url}, {"headings", headings}, {"tags", page.tags}, {"text", text}};
  std::string json = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(mu_);
  auto [it, added] = entries_.try_emplace(rel);
  if (!added && it->second == json) return;
  it->second = std::move(json);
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

std::string SearchEntries::Json() {
  std::lock_guard lock(mu_);
  std::vector<std::string> joined;
  joined.reserve(entries_.size());
  // Each entry with its id first: {"id":n,"headings":...}.
  for (const auto& [rel, e] : entries_)
    joined.push_back("{\"id\":" + std::to_string(joined.size()) + (e.size() > 2 ? "," : "") + e.substr(1));
  changed_ = false;
  return SearchIndexJoin(joined);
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
  auto content = page.shortcodes.find("content");
  if (content != page.shortcodes.end()) p.html = content->second.flattenText();
  entries.Set(page.filepath, p);
}

unsigned WriteSearchIndex(SearchEntries& entries, const std::string& outDir, Problems& problems, bool replace) {
  std::string path = outDir + kSearchIndexFile;
  std::string text = entries.Json();
  util::Status e = replace ? util::ReplaceFile(path, text, 0666) : util::WriteFile(path, text, 0666);
  if (e.ok()) return 0;
  problems.Errorf("Unable to write %s: %v", kSearchIndexFile, e);
  return 1;
}

}  // namespace compiler
