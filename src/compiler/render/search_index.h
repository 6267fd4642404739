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
// of white space (and element boundaries) folded into one space, no leading
// or trailing space.
std::string SearchText(std::string_view html);

// The index of pages, in their order:
//   {"version":1,"pages":[{"id":0,"title":..,"url":..,"headings":[..],
//     "tags":[..],"text":..}, ...]}
// Bytes that are not UTF-8 are replaced by U+FFFD.
std::string SearchIndexJson(const std::vector<SearchPage>& pages);

}  // namespace compiler
