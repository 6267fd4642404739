// The text of a page as a reader sees it, read in one pass over its HTML:
// markup skipped, entities decoded (their names as the HTML parser of
// libxml2 knows them), hidden parts left out, white space folded.

#include <libxml/HTMLparser.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "compiler/site/search_index.h"

namespace compiler {

namespace {

// Bytes by what they are to the reader: white space, the start of markup or
// of a reference, or text.
enum Kind : unsigned char { kText, kSpace, kMarkup };
constexpr auto kKinds = [] {
  std::array<Kind, 256> k{};
  for (unsigned char c : {' ', '\n', '\t', '\r', '\f'}) k[c] = kSpace;
  k['<'] = k['&'] = kMarkup;
  return k;
}();

// Whether the sixteen bytes at s are words parted by single plain spaces:
// no markup, no reference, no other white space, no two spaces side by
// side. spaces gets a bit for each space, the first byte's lowest.
bool plainWords(const char* s, unsigned& spaces) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  __m128i other = _mm_or_si128(_mm_or_si128(_mm_or_si128(is('<'), is('&')), _mm_or_si128(is('\n'), is('\t'))),
                               _mm_or_si128(is('\r'), is('\f')));
  if (_mm_movemask_epi8(other) != 0) return false;
  spaces = static_cast<unsigned>(_mm_movemask_epi8(is(' ')));
#else
  spaces = 0;
  for (int i = 0; i < 16; ++i) {
    Kind k = kKinds[static_cast<unsigned char>(s[i])];
    if (k == kMarkup || (k == kSpace && s[i] != ' ')) return false;
    if (s[i] == ' ') spaces |= 1u << i;
  }
#endif
  return (spaces & (spaces >> 1)) == 0;
}

void store16(char* to, const char* from) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  std::memcpy(to, from, 16);
#endif
}

bool space(char c) { return kKinds[static_cast<unsigned char>(c)] == kSpace; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool nameChar(char c) { return letter(c) || digit(c) || c == ':' || c == '_' || c == '.' || c == '-'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A name of eight letters at most as one number, for the look-ups below; 0
// for a longer one.
constexpr uint64_t key(std::string_view name) {
  if (name.size() > 8) return 0;
  uint64_t k = 0;
  for (char c : name) k = k << 8 | static_cast<unsigned char>(c);
  return k;
}

template <size_t N>
constexpr std::array<uint64_t, N> keys(const std::string_view (&names)[N]) {
  std::array<uint64_t, N> k{};
  for (size_t i = 0; i < N; ++i) k[i] = key(names[i]);
  std::sort(k.begin(), k.end());
  return k;
}

template <size_t N>
bool among(std::string_view name, const std::array<uint64_t, N>& names) {
  uint64_t k = key(name);
  return k && std::binary_search(names.begin(), names.end(), k);
}

// What the reader does not see as text of the page.
constexpr std::string_view kHidden[] = {"head", "script", "style", "nav", "noscript", "template"};
// What may stand in a head: any other element ends a head left open.
constexpr std::string_view kInHead[] = {"head", "title",    "meta",    "link", "style",
                                        "script", "base", "noscript", "template"};
// Elements inside a line of text: their edges do not part words
// ("un<em>til</em>" reads "until"). Every other element's edges do.
constexpr std::string_view kInline[] = {"a",    "abbr", "b",      "bdi", "bdo",  "cite", "code", "data", "del", "dfn",
                                        "em",   "font", "i",      "ins", "kbd",  "mark", "q",    "s",    "samp", "small",
                                        "span", "strong", "sub", "sup", "time", "u",    "var",  "wbr"};
constexpr auto kHiddenKeys = keys(kHidden);
constexpr auto kInHeadKeys = keys(kInHead);
constexpr auto kInlineKeys = keys(kInline);

bool hidden(std::string_view name) { return among(name, kHiddenKeys); }
bool inHead(std::string_view name) { return among(name, kInHeadKeys); }
bool inlineElement(std::string_view name) { return among(name, kInlineKeys); }

// Elements whose contents are not markup: they end at their end tag only.
bool raw(std::string_view name) { return name == "script" || name == "style"; }

bool heading(std::string_view name) { return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6'; }

// A valid character of a document, as a character reference may give.
bool documentChar(unsigned long c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

size_t utf8(unsigned long c, char* out) {
  if (c < 0x80) return out[0] = static_cast<char>(c), 1;
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

class Reader {
 public:
  Reader(std::string_view html, std::string& out, std::vector<SearchHeading>* headings)
      : s_(html), out_(out), headings_(headings) {}

  void Run() {
    // The text is never longer than the page: each space in it stands for
    // at least one byte that gives nothing else, each reference for as many
    // bytes as its character takes.
    out_.resize(s_.size());
    w_ = out_.data();
    const char* s = s_.data();
    size_t n = s_.size();
    while (at_ < n) {
      if (hiding()) {
        const void* lt = std::memchr(s + at_, '<', n - at_);
        if (!lt) break;
        at_ = static_cast<const char*>(lt) - s;
        markup();
        continue;
      }
      // Text up to the next markup or reference, folded as it is copied.
      char* const base = out_.data();
      char* w = w_;
      bool gap = gap_;
      size_t i = at_;
      while (i < n) {
        // Sixteen bytes at a time while they are words parted by one plain
        // space each, as most of a page's text is. The store may pass the
        // text's end (never the page's length): what is past it is not text.
        if (i + 17 <= n) {
          unsigned spaces = 0;
          if (plainWords(s + i, spaces)) {
            unsigned from = spaces & 1, to = 16 - (spaces >> 15);
            if ((gap || from) && w != base) *w++ = ' ';
            gap = spaces >> 15;
            store16(w, s + i + from);
            w += to - from;
            i += 16;
            continue;
          }
        }
        // Else byte by byte to the end of those sixteen.
        size_t end = std::min(n, i + 16);
        for (; i < end; ++i) {
          Kind k = kKinds[static_cast<unsigned char>(s[i])];
          if (k == kText) {
            if (gap && w != base) *w++ = ' ';
            gap = false;
            *w++ = s[i];
          } else if (k == kSpace) {
            gap = true;
          } else {
            break;
          }
        }
        if (i < end) break;
      }
      w_ = w;
      gap_ = gap;
      at_ = i;
      if (at_ == n) break;
      if (s[at_] == '&')
        reference();
      else
        markup();
    }
    out_.resize(size());
  }

 private:
  bool hiding() const { return hiddenOpen_ > 0; }
  size_t size() const { return static_cast<size_t>(w_ - out_.data()); }

  // Appends s[0, n), each run of white space as one space between words.
  void add(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (space(s[i])) {
        gap_ = true;
        continue;
      }
      if (gap_ && w_ != out_.data()) *w_++ = ' ';
      gap_ = false;
      *w_++ = s[i];
    }
  }

  void skipPast(std::string_view end) {
    size_t e = s_.find(end, at_);
    at_ = e == std::string_view::npos ? s_.size() : e + end.size();
  }

  // A character reference or a named entity; what is neither reads as it
  // stands.
  void reference() {
    size_t i = at_ + 1;
    if (i < s_.size() && s_[i] == '#') {
      bool hex = i + 1 < s_.size() && (s_[i + 1] == 'x' || s_[i + 1] == 'X');
      i += hex ? 2 : 1;
      unsigned long c = 0;
      for (; i < s_.size() && s_[i] != ';'; ++i) {
        char d = s_[i];
        int v = digit(d) ? d - '0' : hex && lower(d) >= 'a' && lower(d) <= 'f' ? lower(d) - 'a' + 10 : -1;
        if (v < 0) break;
        if (c < 0x110000) c = c * (hex ? 16 : 10) + static_cast<unsigned long>(v);
      }
      if (i < s_.size() && s_[i] == ';') ++i;
      at_ = i;
      if (!hiding() && documentChar(c)) {
        char buf[4];
        add(buf, utf8(c, buf));
      }
      return;
    }
    size_t name = i;
    while (i < s_.size() && nameChar(s_[i])) ++i;
    const htmlEntityDesc* entity = nullptr;
    if (i > name && letter(s_[name]) && i < s_.size() && s_[i] == ';' && i - name < 32) {
      char n[32];
      std::memcpy(n, s_.data() + name, i - name);
      n[i - name] = 0;
      entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(n));
    }
    if (!entity) {
      if (!hiding()) add("&", 1);
      ++at_;
      return;
    }
    at_ = i + 1;
    if (!hiding()) {
      char buf[4];
      add(buf, utf8(entity->value, buf));
    }
  }

  // Reads the name of an element at at_ into name_, in lower case; past
  // kName characters it is no name this reader knows.
  std::string_view elementName() {
    size_t n = 0;
    while (at_ < s_.size() && nameChar(s_[at_])) {
      if (n < kName) name_[n] = lower(s_[at_]);
      ++n;
      ++at_;
    }
    return n <= kName ? std::string_view(name_, n) : std::string_view("-");
  }

  void markup() {
    char next = at_ + 1 < s_.size() ? s_[at_ + 1] : 0;
    if (next == '!') {
      if (s_.compare(at_, 4, "<!--") == 0) {
        at_ += 4;
        return skipPast("-->");
      }
      return skipPast(">");
    }
    if (next == '?') return skipPast(">");
    if (next == '/') {
      at_ += 2;
      if (at_ < s_.size() && letter(s_[at_])) {
        std::string_view name = elementName();
        skipPast(">");
        end(name);
      }
      return;
    }
    if (!letter(next)) {
      if (!hiding()) add("<", 1);
      ++at_;
      return;
    }
    ++at_;
    std::string_view name = elementName();
    bool closed = attributes();
    start(name);
    if (closed) return end(name);
    if (raw(name)) rawText(name);
  }

  // Skips the attributes of a start tag and its '>'; true when it ends in
  // "/>".
  bool attributes() {
    while (at_ < s_.size()) {
      char c = s_[at_];
      if (c == '>') {
        ++at_;
        return false;
      }
      if (c == '/' && at_ + 1 < s_.size() && s_[at_ + 1] == '>') {
        at_ += 2;
        return true;
      }
      ++at_;
      if (c != '=') continue;
      while (at_ < s_.size() && space(s_[at_])) ++at_;
      if (at_ < s_.size() && (s_[at_] == '"' || s_[at_] == '\'')) {
        size_t q = s_.find(s_[at_], at_ + 1);
        at_ = q == std::string_view::npos ? s_.size() : q + 1;
      } else {
        while (at_ < s_.size() && !space(s_[at_]) && s_[at_] != '>') ++at_;
      }
    }
    return false;
  }

  // The contents of a script or a style, up to its end tag.
  void rawText(std::string_view name) {
    for (size_t i = s_.find("</", at_); i != std::string_view::npos; i = s_.find("</", i + 2)) {
      size_t j = i + 2, k = 0;
      while (k < name.size() && j < s_.size() && lower(s_[j]) == name[k]) ++j, ++k;
      if (k == name.size() && (j == s_.size() || !nameChar(s_[j]))) {
        at_ = i;
        return;
      }
    }
    at_ = s_.size();
  }

  void start(std::string_view name) {
    if (!inlineElement(name)) gap_ = true;
    if (hiding() && hiddenName_ == "head" && !inHead(name)) hiddenOpen_ = 0;
    if (headings_ && !hiding() && heading(name)) headingAt_ = size();
    if (!hiding() && hidden(name)) {
      hiddenName_.assign(name);
      hiddenOpen_ = 1;
    } else if (hiding() && name == hiddenName_) {
      ++hiddenOpen_;
    }
  }

  void end(std::string_view name) {
    if (!inlineElement(name)) gap_ = true;
    if (hiding() && name == hiddenName_) --hiddenOpen_;
    if (headingAt_ != std::string::npos && heading(name)) {
      size_t from = headingAt_;
      headingAt_ = std::string::npos;
      while (from < size() && out_[from] == ' ') ++from;
      if (from < size()) headings_->push_back({from, size() - from});
    }
  }

  static constexpr size_t kName = 16;
  std::string_view s_;
  size_t at_ = 0;
  std::string& out_;  // as long as the page while it is read; w_ is its end
  char* w_ = nullptr;
  std::vector<SearchHeading>* headings_;
  char name_[kName];
  std::string hiddenName_;
  int hiddenOpen_ = 0;
  size_t headingAt_ = std::string::npos;  // where the heading being read starts in out_
  bool gap_ = false;                      // a space is owed before the next word
};

}  // namespace

void SearchTextInto(std::string_view html, std::string& out, std::vector<SearchHeading>* headings) {
  out.clear();
  if (headings) headings->clear();
  Reader(html, out, headings).Run();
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
