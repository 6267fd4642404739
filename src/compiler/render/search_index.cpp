#include "compiler/render/search_index.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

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

void onStart(void* data, const xmlChar* name, const xmlChar**) {
  auto* t = static_cast<Text*>(data);
  if (!inlineElement(reinterpret_cast<const char*>(name))) t->gap = true;
  if (t->hiddenDepth > 0 || hidden(reinterpret_cast<const char*>(name))) ++t->hiddenDepth;
}

void onEnd(void* data, const xmlChar* name) {
  auto* t = static_cast<Text*>(data);
  if (!inlineElement(reinterpret_cast<const char*>(name))) t->gap = true;
  if (t->hiddenDepth > 0) --t->hiddenDepth;
}

void onText(void* data, const xmlChar* s, int n) {
  auto* t = static_cast<Text*>(data);
  if (t->hiddenDepth == 0) t->add(reinterpret_cast<const char*>(s), static_cast<size_t>(n));
}

}  // namespace

std::string SearchText(std::string_view html) {
  std::call_once(xmlReady, [] { xmlInitParser(); });
  Text text;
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

}  // namespace compiler
