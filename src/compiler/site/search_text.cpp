// The text of a page as a reader sees it, read by libxml2's HTML parser as a
// stream of events (no document tree), with one parser kept by each thread.

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstring>
#include <string_view>

#include "compiler/markup/html_push.h"
#include "compiler/site/search_index.h"

namespace compiler {

namespace {


// What the reader does not see as text of the page.
constexpr std::string_view kHidden[] = {"head", "script", "style", "nav", "noscript", "template"};
bool hidden(std::string_view name) { return std::find(std::begin(kHidden), std::end(kHidden), name) != std::end(kHidden); }

// Elements inside a line of text: their edges do not part words
// ("un<em>til</em>" reads "until"). Every other element's edges do.
constexpr std::string_view kInline[] = {"a",    "abbr", "b",      "bdi", "bdo", "cite", "code", "data", "del", "dfn",
                                        "em",   "font", "i",      "ins", "kbd", "mark", "q",    "s",    "samp", "small",
                                        "span", "strong", "sub", "sup", "time", "u",  "var",  "wbr"};
bool inlineElement(std::string_view name) { return std::find(std::begin(kInline), std::end(kInline), name) != std::end(kInline); }

bool heading(std::string_view name) { return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6'; }

bool space(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f');
}

struct Text {
  std::string* out = nullptr;  // the text is out[0, size); what is past it is room
  size_t size = 0;
  std::vector<SearchHeading>* headings = nullptr;
  size_t headingAt = std::string::npos;  // where the heading being read starts in out
  int hiddenDepth = 0;                   // elements open from the outermost hidden one in
  bool gap = false;                      // a space is owed before the next word

  // Appends s[0, n), each run of white space as one space between words.
  void add(const char* s, size_t n) {
    std::string& o = *out;
    if (o.size() < size + n + 1) o.resize(std::max(o.size() * 2, size + n + 1));
    char* const base = o.data();
    char* w = base + size;
    bool g = gap;
    for (const char *at = s, *end = s + n; at < end;) {
      if (space(*at)) {
        g = true;
        ++at;
        continue;
      }
      if (g && w != base) *w++ = ' ';
      g = false;
      const char* word = at;
      while (at < end && !space(*at)) ++at;
      std::memcpy(w, word, static_cast<size_t>(at - word));
      w += at - word;
    }
    gap = g;
    size = static_cast<size_t>(w - base);
  }
};

const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
std::string_view nameOf(const xmlChar* s) { return chars(s); }

void onStart(void* data, const xmlChar* tag, const xmlChar**) {
  auto* t = static_cast<Text*>(data);
  std::string_view name = nameOf(tag);
  if (!inlineElement(name)) t->gap = true;
  if (t->hiddenDepth > 0 || hidden(name)) {
    ++t->hiddenDepth;
    return;
  }
  if (t->headings && heading(name)) t->headingAt = t->size;
}

void onEnd(void* data, const xmlChar* tag) {
  auto* t = static_cast<Text*>(data);
  std::string_view name = nameOf(tag);
  if (!inlineElement(name)) t->gap = true;
  if (t->hiddenDepth > 0) {
    --t->hiddenDepth;
    return;
  }
  if (t->headingAt != std::string::npos && heading(name)) {
    const std::string& o = *t->out;
    size_t from = t->headingAt;
    t->headingAt = std::string::npos;
    while (from < t->size && o[from] == ' ') ++from;
    if (from < t->size) t->headings->push_back({from, t->size - from});
  }
}

void onText(void* data, const xmlChar* s, int n) {
  auto* t = static_cast<Text*>(data);
  if (t->hiddenDepth == 0) t->add(chars(s), static_cast<size_t>(n));
}

// No implied html, head or body around a fragment (an implied head would
// hide what follows a leading style); a script or style ends at its own end
// tag only; no tree, no errors told, nothing fetched.
constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                         HTML_PARSE_NOIMPLIED | HTML_PARSE_NODEFDTD | HTML_PARSE_COMPACT;

htmlSAXHandler handler() {
  htmlSAXHandler sax{};
  sax.startElement = onStart;
  sax.endElement = onEnd;
  sax.characters = onText;
  sax.ignorableWhitespace = onText;  // white space between elements still parts words
  sax.cdataBlock = onText;           // the contents of script and style: always within a hidden element
  return sax;
}

// The parser of one thread, reset for each page.
class HtmlTextParser {
 public:
  HtmlTextParser() {
    StartHtmlParser();
    ctx_ = htmlNewParserCtxt();
    if (ctx_) *reinterpret_cast<htmlSAXHandler*>(ctx_->sax) = handler();
  }
  ~HtmlTextParser() {
    if (ctx_) htmlFreeParserCtxt(ctx_);
  }
  HtmlTextParser(const HtmlTextParser&) = delete;
  HtmlTextParser& operator=(const HtmlTextParser&) = delete;

  void Read(std::string_view html, Text& text) {
    if (html.size() > INT_MAX) return readPieces(html, text);
    if (!ctx_) return;
    ctx_->userData = &text;
    // Named as UTF-8, a page's stray byte is passed on as it is (the index
    // writes it as U+FFFD); unnamed, the parser would read the rest of the
    // page, and the pages after it, as Latin-1.
    xmlDocPtr doc = htmlCtxtReadMemory(ctx_, html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", kOptions);
    if (doc) xmlFreeDoc(doc);  // never made: the handler has no startDocument
  }

 private:
  // A page past what the parser takes at once (2 GiB) is pushed in pieces.
  static void readPieces(std::string_view html, Text& text) {
    htmlSAXHandler sax = handler();
    PushHtml(sax, &text, html, kOptions);
  }

  htmlParserCtxtPtr ctx_ = nullptr;
};

}  // namespace

void SearchTextInto(std::string_view html, std::string& out, std::vector<SearchHeading>* headings) {
  out.clear();
  if (headings) headings->clear();
  // Room for the text, as long as the page (its text is seldom longer):
  // the words are copied into it as they come.
  out.resize(html.size());
  thread_local HtmlTextParser parser;
  Text text;
  text.out = &out;
  text.headings = headings;
  parser.Read(html, text);
  out.resize(text.size);
}

std::string SearchText(std::string_view html) {
  std::string out;
  SearchTextInto(html, out, nullptr);
  return out;
}

std::string SearchText(std::string_view html, std::vector<std::string>* headings) {
  std::string out;
  std::vector<SearchHeading> spans;
  SearchTextInto(html, out, headings ? &spans : nullptr);
  for (const SearchHeading& h : spans) headings->push_back(out.substr(h.from, h.size));
  return out;
}

}  // namespace compiler
