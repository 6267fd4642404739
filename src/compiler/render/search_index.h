#pragma once
// The site's search index: one JSON document listing the published pages with
// their title, address, headings, tags and the text a reader sees, without
// markup. The browser builds its index from it on the first search (see
// assets/search/search.js). Which pages are published (no drafts, no 404
// page) is the caller's choice: the index holds exactly the pages given.

#include <string>
#include <string_view>
#include <vector>

namespace compiler {

// One published page as the index records it. html is the page as written
// to dist/.
struct SearchPage {
  std::string title;
  std::string url;
  std::vector<std::string> headings;
  std::vector<std::string> tags;
  std::string html;
};

// The text of an HTML page as a reader sees it: entities decoded, the
// contents of head, script, style, nav, noscript and template left out, runs
// of white space and the edges of elements other than inline ones (em, a,
// span...) folded into one space, no leading or trailing space.
std::string SearchText(std::string_view html);

// The index of pages, in their order:
//   {"pages":[{"headings":[..],"id":0,"tags":[..],"text":..,"title":..,
//     "url":..}, ...],"version":1}
// Bytes that are not UTF-8 are replaced by U+FFFD.
std::string SearchIndexJson(const std::vector<SearchPage>& pages);

// The same in two steps, so that each page's entry can be made where the
// page is written (on any thread) and the index joined once at the end:
// the entry of page as the id-th of the index, and the index of entries in
// their order.
std::string SearchEntry(const SearchPage& page, size_t id);
std::string SearchIndexJoin(const std::vector<std::string>& entries);

}  // namespace compiler
