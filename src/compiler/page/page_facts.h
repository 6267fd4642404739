#pragma once
// What a page knows of itself beside its header: its summary, its length in
// words and minutes of reading, and the headings of a Markdown page with the
// ids they get, of which a table of contents is made. With a "site" section
// they are page variables (summary, word_count, reading_time, toc) once a
// template or widget file names one of them (or a feed is written), and the
// site index carries them to list cards.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/page/headings.h"
#include "constants/features.h"

namespace compiler {

// The ids headings get: the text lower-cased, letters, digits, "-" and "_"
// kept (bytes of other scripts too), spaces and tabs as "-", the rest left
// out; "section" when nothing is left. A text whose id the page has already
// gets "-1", "-2", ... after it, the first number no id of the page has.
class HeadingIds {
 public:
  std::string Next(std::string_view text);

 private:
  std::map<std::string, int> seen_;
};

// A page's address for a link: url (an output path, as page_url holds it)
// with every byte but letters, digits, "-._~" and "/" percent-encoded, so
// that a name holding "#", "?", "%" or a quote still links to its page.
std::string Href(std::string_view url);
// Sets page_url to url and page_href to its link form in vars.
void SetPageUrl(std::map<std::string, std::string>& vars, const std::string& url);

// The Markdown before a line "<!--more-->" of body, or an empty view when no
// such line stands outside a fenced code block.
bool MoreSplit(std::string_view body, std::string_view& before);
// The first paragraph of rendered HTML ("<p>...</p>"), or "".
std::string FirstParagraph(std::string_view html);
// The words of a text with its tags left out: runs of characters between
// blanks that hold a letter or a digit (any byte of another script counts as
// one). tags: "<...>" only, or "[...]" too.
size_t CountWords(std::string_view text, bool brackets);
// Minutes of reading at 220 words a minute, rounded up.
size_t ReadingMinutes(size_t words);

// The nested table of contents of the headings of levels from to to:
// <nav class="toc"><ol><li><a href="#id">text</a>...</li></ol></nav>, a
// deeper heading in an <ol> of the item before it; "" when none is in range.
std::string TocHtml(const std::vector<Heading>& headings, int from = 2, int to = 3);

// The facts of a Markdown page, from its body (and the body rendered without
// calls, when given: else as much of it as the summary needs is rendered),
// set in vars where the page has none of its own: summary, word_count and
// reading_time (the words of the Markdown, tags left out), and toc when
// TocHtml has headings in range. The summary is also worked out when f
// writes a feed.
void MarkdownFacts(const constants::Features& f, std::string_view body, const std::string_view* plainHtml,
                   const std::vector<Heading>& headings, std::map<std::string, std::string>& vars);
// Those of a page of markup: word_count and reading_time of its text.
void MarkupFacts(std::string_view source, std::map<std::string, std::string>& vars);

// True when the index is to carry the facts of each page: with a "site"
// section, when a widget file (a list card) names summary, word_count or
// reading_time (in any letter case), or a feed is written.
bool IndexFacts(const constants::Features& f);
// True when a page is to know its facts: with a "site" section, when a
// template or widget file names one of them or toc, or a feed is written.
// Each fact is worked out only when a file names it (the summary also for
// the feed).
bool PageFactsWanted(const constants::Features& f);
// Forgets what the template and widget files name, when they may have
// changed; the next IndexFacts reads them again.
void ForgetNamedFacts();

}  // namespace compiler
