#pragma once
// The list call: [PAGE_LIST folder="blog/" widget="post_card"/] expands to
// the widget once per page of the folder, each call given the listed page's
// header attributes and its page_url. The widget renderer hands such a call
// to RenderList.

#include <map>
#include <string>
#include <vector>

#include "constants/features.h"
#include "util/result.h"

namespace compiler {

class SiteIndex;
struct Page;
struct PageEntry;
struct Shortcode;

// The name of the call, lower-cased.
inline constexpr const char* kListCall = "page_list";

struct ListCall {
  std::string folder;  // below the pages folder, ending in "/" ("" for the pages folder)
  std::string widget;  // the widget called per page, as written
  std::string sort;    // the page variable sorted by; empty: the page path
  bool desc = false;
  size_t limit = 0;    // 0: every page
  bool recursive = false;
  bool self = false;   // the calling page is listed too
  size_t perPage = 0;  // with pagination on: the pages of one part (pagination.h); 0: not split

  // Reads the call's attributes; an error names the attribute at fault.
  // Without needFolder the folder may be left out (a term's list).
  static util::Status Parse(const constants::Features& f, const std::map<std::string, std::string>& attrs,
                            ListCall& out, bool needFolder = true);
};

// The pages the call lists from index, in order: drafts and, unless the call
// says self="true", the page self (below the pages folder) left out. An error when the folder does not exist.
util::Status SelectPages(const SiteIndex& index, const ListCall& call, const std::string& self,
                        std::vector<const PageEntry*>& out);

// True when call s of page p is a list call: lists are on (the page has the
// index) and no widget file of the call's name exists, which would win.
bool IsListCall(const Page& p, const Shortcode& s);
// One call of widget per entry of calls, each given those attributes,
// expanded for page p as calls in a block are (placed at call site at), and
// the markup they make.
std::string RenderCalls(const Page& p, const Shortcode& at, const std::string& widget,
                        std::vector<std::map<std::string, std::string>> calls);
// [PREV_PAGE widget="w"/] or [NEXT_PAGE ...] (next) of page p: widget w
// called with the page before or after p in its own folder, listed as
// [PAGE_LIST] would (sort, order); empty at either end.
std::string RenderNeighbour(const Page& p, const Shortcode& s, bool next);

// The list call s of page p expanded; empty after an error, which is logged
// with the page, line and column.
std::string RenderList(const Page& p, const Shortcode& s);

}  // namespace compiler
