#pragma once
// The site's search index: one JSON document listing the published pages with
// their title, address, headings, tags and the text a reader sees, without
// markup. The browser builds its index from it on the first search (see
// the starter's includes/search/search.js). Which pages are published (no drafts, no 404
// page) is the caller's choice: the index holds exactly the pages given.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/markup/diagnostics.h"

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

// The text of an HTML page as a reader sees it, read by libxml2's HTML
// parser (a fragment as it stands: no html, head or body implied): entities
// decoded, the contents of head, script, style, nav, noscript and template
// left out, runs of white space and the edges of elements other than inline
// ones (em, a, span...) folded into one space, no leading or trailing space.
std::string SearchText(std::string_view html);
// The same, and the text of each heading (h1 to h6) met, in order, added to
// headings.
std::string SearchText(std::string_view html, std::vector<std::string>* headings);

// A heading met in the text: text[from, from + size).
struct SearchHeading {
  size_t from;
  size_t size;
};
// The same into out and headings (replacing what they held, keeping their
// room), each heading as the place of its text in out.
void SearchTextInto(std::string_view html, std::string& out, std::vector<SearchHeading>* headings);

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

struct Page;
class SearchEntries;

// Tells entries of the page, once its widgets are expanded: a published page
// (neither a draft nor the 404 page) gets its entry, from its CONTENT block
// as rendered before its template (its title and tags from its header tag;
// the page's address, an index file as its folder's); any other loses its
// entry. The parts of a split page and the term pages have no entries.
void RecordSearch(const Page& page, SearchEntries& entries);

// The output path of the index, below the output folder.
inline constexpr const char* kSearchIndexFile = "search.json";

// Writes the index of entries at outDir + kSearchIndexFile, replacing the
// file in one step when replace is set (an update under watch); a failure is
// added to problems and counted in the result.
unsigned WriteSearchIndex(SearchEntries& entries, const std::string& outDir, Problems& problems, bool replace = false);

// The entries of one site's index, made by the page workers as each page is
// written (any thread) and kept between incremental updates: one per page
// source, in the order of their paths. Changed says whether an entry came,
// went or changed since the last Json, which is when the file is written.
class SearchEntries {
 public:
  // The entry of the page source rel, as SearchEntry makes it but without
  // its id.
  void Set(const std::string& rel, std::string entry);
  void Erase(const std::string& rel);
  void Clear();
  bool Changed() const;
  // The index of the entries, ids in path order; Changed is false after.
  std::string Json();
  // The same written at path through one buffer (in one step, by a rename,
  // when replace is set); Changed is false after.
  util::Status Write(const std::string& path, bool replace);

 private:
  template <class Put>
  void pieces(Put&& put);

  mutable std::mutex mu_;
  std::map<std::string, std::string> entries_;  // rel -> its entry, without id
  bool changed_ = false;
};

}  // namespace compiler
