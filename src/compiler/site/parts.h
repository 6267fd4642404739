#pragma once
// The part of a page being rendered, for pagination (pagination.h), and the
// share of a list each part shows: what a list call and the page's site
// model (site_model.h) need of a split page, below the splitting itself.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "compiler/markup/shortcodes.h"

namespace compiler {

struct PageEntry;

// The part of a page being rendered; a page that is not split has the
// default, one part of its own output.
struct PagePart {
  size_t number = 1;   // from 1
  size_t count = 1;    // at least 1
  size_t perPage = 0;  // the items of one part; 0: the page is not split
  std::string base;    // the output path of part 1, the page's own ("blog/index.html")
  std::string output;  // this part's output path; empty: the page's own
  // The pages the splitting call lists, selected once for every part, and
  // where that call is written; null for a plan made with PlanParts.
  std::shared_ptr<const std::vector<const PageEntry*>> listed;
  FileName callFile;
  int callLine = 0, callChar = 0;

  bool Split() const { return perPage > 0; }
  // True when s is the call whose pages listed holds.
  bool IsSplittingCall(const Shortcode& s) const {
    return listed && s.line == callLine && s.char_ == callChar && s.file == callFile;
  }
};

// The items of part n: [begin, end), empty past the last part.
inline void PartShare(size_t items, size_t perPage, size_t n, size_t& begin, size_t& end) {
  if (perPage == 0) {
    begin = 0;
    end = n <= 1 ? items : 0;
    return;
  }
  begin = n == 0 ? 0 : std::min(items, (n - 1) * perPage);
  end = std::min(items, begin + perPage);
}

}  // namespace compiler
