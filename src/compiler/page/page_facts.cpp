/*
 * Works out what a page can say of itself from its text: summary, word count, reading time, table
 * of contents and heading ids. MarkdownFacts and MarkupFacts add these to a map of variables with
 * try_emplace, so a key already there keeps its value. The template and widget files are scanned
 * at first need for the names of facts, and the result stays in namedFacts for the whole process.
 * MarkupFacts, IndexFacts and PageFactsWanted answer from the same bits, so ForgetNamedFacts has
 * to run once those files change, before the next page is read.
 */
#include "compiler/page/page_facts.h"

#include <array>
#include <atomic>
#include <cstring>
#include <set>

#include "compiler/page/markdown.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/url.h"

namespace compiler {

std::string HeadingIds::Next(std::string_view text) {
  std::string slug;
  // Unsigned, so that bytes of 0x80 and up pass the test below where plain char is signed.
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c >= 0x80) slug += c;
    else if (c == ' ' || c == '\t') slug += '-';
  }
  if (slug.empty()) slug = "section";
  // Every id given is in seen_ (at 0 when none was made from it); a text
  // seen before counts on from the last number it took.
  std::string id = slug;
  auto [it, fresh] = seen_.try_emplace(slug, 0);
  if (!fresh) {
    int& n = it->second;
    do id = slug + "-" + std::to_string(++n);
    while (seen_.count(id));
    // A numbered id is entered as well, so a heading whose own text gives it is numbered in turn:
    // after "Intro" twice (intro, intro-1), "Intro 1" becomes "intro-1-1".
    seen_.try_emplace(id, 0);
  }
  return id;
}

// On true, before is a view into body and lives no longer than it does; on false it is left as it
// was.
bool MoreSplit(std::string_view body, std::string_view& before) {
  // Most pages have no such line: the text is searched once before it is
  // read line by line.
  if (body.find("<!--more-->") == std::string_view::npos) return false;
  bool fenced = false;
  char fence = 0;
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find('\n', at);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(at, end - at);
    size_t lead = line.find_first_not_of(' ');
    // A line indented by four or more spaces is read as empty, since Markdown may take it as code:
    // it can neither open a fence nor be the split.
    std::string_view t = lead == std::string_view::npos || lead > 3 ? std::string_view() : line.substr(lead);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    if (t.starts_with("```") || t.starts_with("~~~")) {
      // A fence is closed by its own character alone, so "~~~" between two "```" lines stays part
      // of the code.
      if (!fenced) fenced = true, fence = t[0];
      else if (t[0] == fence) fenced = false;
    } else if (!fenced && t == "<!--more-->") {
      before = body.substr(0, at);
      return true;
    }
    at = end + 1;
  }
  return false;
}

std::string FirstParagraph(std::string_view html) {
  size_t p = html.find("<p>");
  if (p == std::string_view::npos) return "";
  size_t e = html.find("</p>", p);
  if (e == std::string_view::npos) return "";
  // The 4 is the length of "</p>": in "<h1>A</h1><p>Hi</p>" p is 10 and e is 15, which gives the 9
  // bytes "<p>Hi</p>".
  return std::string(html.substr(p, e + 4 - p));
}

namespace {

// The classes of bytes CountWords tells apart.
enum WordByte : unsigned char { kOther, kBlank, kLetter, kAngle, kBracket, kAmp, kSemicolon };

constexpr std::array<unsigned char, 256> wordBytes() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') t[c] = kBlank;
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) t[c] = kLetter;
    else if (c == '<') t[c] = kAngle;
    else if (c == '[') t[c] = kBracket;
    else if (c == '&') t[c] = kAmp;
    else if (c == ';') t[c] = kSemicolon;
  }
  return t;
}

constexpr std::array<unsigned char, 256> kWordBytes = wordBytes();

}  // namespace

// One pass with three flags: inWord from the first byte after a blank or tag, counted once that
// run has added to words, entity from "&" to ";". "R&amp;D a-b - 3" gives 3: "R" counts the first
// run and "D" adds nothing to it, "a-b" is one word, and the lone "-" has no letter or digit.
size_t CountWords(std::string_view text, bool brackets) {
  size_t words = 0;
  bool inWord = false, counted = false, entity = false;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned char k = kWordBytes[static_cast<unsigned char>(*p)];
    if (k == kAngle || (k == kBracket && brackets)) {
      // A tag ends a word; what it holds is no text.
      const void* close = std::memchr(p + 1, k == kAngle ? '>' : ']', static_cast<size_t>(end - p - 1));
      // With no closing byte, the rest of the text is taken as part of the tag and the count ends
      // here.
      if (!close) break;
      p = static_cast<const char*>(close) + 1;
      inWord = false;
      continue;
    }
    ++p;
    if (k == kBlank) {
      // Clearing entity here limits a bare "&" to its own run: in "& co" the second run still
      // counts.
      inWord = entity = false;
      continue;
    }
    if (!inWord) inWord = true, counted = false;
    if (k == kAmp) entity = true;
    else if (entity && k == kSemicolon) { entity = false; continue; }
    if (entity) continue;
    if (k == kLetter && !counted) counted = true, ++words;
  }
  return words;
}

// Adding 219 before the division rounds up: 0 words give 0, 1 to 220 give 1, 221 give 2.
size_t ReadingMinutes(size_t words) { return (words + 219) / 220; }

namespace {

// Brackets and backslashes become entities along with the HTML characters, so a heading's "[" does
// not stand as a bracket in text where brackets mark calls.
void escapeText(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '[': out += "&#91;"; break;
      case ']': out += "&#93;"; break;
      case '\\': out += "&#92;"; break;
      default: out += c;
    }
  }
}

// Whether the template and widget files name a fact: -1 until read.
std::atomic<int> namedFacts{-1};

// What the files of the templates and widgets folders name, as bits.
constexpr int kNamesSummary = 1;  // summary
constexpr int kNamesToc = 2;      // toc
constexpr int kNamesWords = 4;    // word_count or reading_time
constexpr int kCardFacts = 8;     // a widget file names summary, word_count or reading_time

int siteNamesFacts() {
  int named = 0;
  for (const std::string* dir : {&constants::DirTemplates, &constants::DirWidgets}) {
    bool widgets = dir == &constants::DirWidgets;
    (void)util::Walk(*dir, [&](const std::string& path, const std::string&, util::EntryKind kind,
                               const util::Status& err) {
      // An entry that fails or cannot be read adds no bits; the others still count.
      if (!err.ok() || kind == util::EntryKind::Dir) return util::Status();
      std::string text;
      if (!util::ReadFile(path, text).ok()) return util::Status();
      for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      int here = 0;
      if (text.find("summary") != std::string::npos) here |= kNamesSummary;
      if (text.find("word_count") != std::string::npos || text.find("reading_time") != std::string::npos)
        here |= kNamesWords;
      // These are substring tests on the whole lower-cased file, so a word such as "protocol" sets
      // the toc bit too.
      if (text.find("toc") != std::string::npos) here |= kNamesToc;
      if (widgets && (here & (kNamesSummary | kNamesWords))) here |= kCardFacts;
      named |= here;
      return util::Status();
    });
  }
  return named;
}

int namedNow() {
  // Zero is a real answer, that no file names a fact; a negative value alone means the files are
  // still to be read.
  int named = namedFacts.load(std::memory_order_acquire);
  if (named < 0) {
    // Two threads asking at once both read the files, and agree.
    named = siteNamesFacts();
    namedFacts.store(named, std::memory_order_release);
  }
  return named;
}

}  // namespace

// Between headings, each level in open has one list and one unclosed item. Levels 2, 3, 3, 2 run
// so: the first 3 opens a list inside the item of the 2, the second closes its neighbour's item,
// and the last 2 closes the inner list and then the outer item.
std::string TocHtml(const std::vector<Heading>& headings, int from, int to) {
  std::string out;
  std::vector<int> open;  // the levels of the lists open, innermost last
  for (const Heading& h : headings) {
    if (h.level < from || h.level > to) continue;
    if (open.empty()) {
      out = "<nav class=\"toc\"><ol>";
      open.push_back(h.level);
    } else if (h.level > open.back()) {
      out += "<ol>";  // inside the item before it, still open
      open.push_back(h.level);
    } else {
      // The outermost list is kept open even for a shallower heading, so a 3 followed by a 2
      // become items of the same list.
      while (open.size() > 1 && h.level < open.back()) {
        out += "</li></ol>";
        open.pop_back();
      }
      out += "</li>";
    }
    out += "<li><a href=\"#";
    escapeText(out, h.id);
    out += "\">";
    escapeText(out, h.text);
    out += "</a>";
  }
  if (open.empty()) return out;
  out += "</li>";
  // Each inner list sits in an item of the one around it, so both are closed together.
  for (; open.size() > 1; open.pop_back()) out += "</ol></li>";
  out += "</ol></nav>";
  return out;
}

namespace {

// The first paragraph of body, rendered: the text up to a blank line outside
// a fence renders its paragraphs as the whole text does, so the first 1, 2,
// 4, ... blocks are read before the whole.
std::string firstParagraphOf(std::string_view body) {
  size_t blocks = 0, next = 1;
  bool fenced = false, text = false;
  char fence = 0;
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find('\n', at);
    if (end == std::string_view::npos) end = body.size();
    std::string_view t = body.substr(at, end - at);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    if (t.starts_with("```") || t.starts_with("~~~")) {
      if (!fenced) fenced = true, fence = t[0];
      else if (t[0] == fence) fenced = false;
    }
    // The text flag lets a run of blank lines end one block, not several, and blank lines at the
    // top end none.
    if (!fenced && t.empty() && text) {
      text = false;
      // Doubling next keeps the repeated rendering small: a first paragraph in the third block is
      // found after rendering 1, 2 and then 4 blocks, or the whole body when fewer are ended by a
      // blank line.
      if (++blocks == next) {
        std::string p = FirstParagraph(RenderMarkdown(body.substr(0, at)));
        if (!p.empty()) return p;
        next *= 2;
      }
    } else if (!t.empty()) {
      text = true;
    }
    at = end + 1;
  }
  return FirstParagraph(RenderMarkdown(body));
}

}  // namespace

void MarkdownFacts(const constants::Features& f, std::string_view body, const std::string_view* plainHtml,
                   const std::vector<Heading>& headings, std::map<std::string, std::string>& vars) {
  // Only what a file names (or the feed shows) is worked out.
  int named = namedNow();
  if (!f.SiteFeedFolder.empty() || (named & kNamesSummary)) {
    std::string_view before;
    std::string summary;
    if (MoreSplit(body, before)) {
      // Only the words before the line are read again.
      summary = RenderMarkdown(before);
      while (!summary.empty() && summary.back() == '\n') summary.pop_back();
    } else {
      summary = plainHtml ? FirstParagraph(*plainHtml) : firstParagraphOf(body);
    }
    vars.try_emplace("summary", std::move(summary));
  }
  if (named & kNamesWords) {
    // Brackets count as text here because Markdown puts the words of a link in them; MarkupFacts
    // leaves them out as tags.
    size_t words = CountWords(body, false);
    vars.try_emplace("word_count", std::to_string(words));
    vars.try_emplace("reading_time", std::to_string(ReadingMinutes(words)));
  }
  if (headings.empty()) return;
  std::string toc = TocHtml(headings);
  if (!toc.empty()) vars.try_emplace("toc", std::move(toc));
}

void MarkupFacts(std::string_view source, std::map<std::string, std::string>& vars) {
  if (!(namedNow() & kNamesWords)) return;
  size_t words = CountWords(source, true);
  vars.try_emplace("word_count", std::to_string(words));
  vars.try_emplace("reading_time", std::to_string(ReadingMinutes(words)));
}

bool IndexFacts(const constants::Features& f) {
  if (!f.SiteSection) return false;
  // A fact named in a template alone sets no kCardFacts bit: the page then gets it through
  // PageFactsWanted, while the index does not carry it. With a feed folder set, the files are not
  // scanned for this answer.
  return !f.SiteFeedFolder.empty() || (namedNow() & kCardFacts) != 0;
}

bool PageFactsWanted(const constants::Features& f) {
  if (!f.SiteSection) return false;
  return !f.SiteFeedFolder.empty() || namedNow() != 0;
}

void ForgetNamedFacts() { namedFacts.store(-1, std::memory_order_release); }

std::string Href(std::string_view url) { return util::PercentEncoded(url, "-._~/"); }

void SetPageUrl(std::map<std::string, std::string>& vars, const std::string& url) {
  // Both keys are overwritten, unlike the facts, so a page_url written in a page's header gives
  // way to the real address.
  vars.insert_or_assign("page_href", Href(url));
  vars.insert_or_assign("page_url", url);
}

}  // namespace compiler
