#pragma once
// A page's place in the site, the site room's model of it: the index of every
// page, the taxonomy and term of a term page, the part of a split page being
// rendered. The build makes one for each page (and each part) it renders and
// hands it to the page (Page::site); the page room reads it through its
// SiteView, the site room through SiteOf. The site's built-in calls join the
// page room's table of calls here (AddSiteCalls). Both are written in
// site_calls.cpp, above the lists, pagination and taxonomies that read the
// model, so that this header stands below them.

#include <map>
#include <string>
#include <string_view>

#include "compiler/page/pages.h"
#include "compiler/site/parts.h"

namespace compiler {

class SiteIndex;
struct TermContext;

struct SiteModel final : SiteView {
  // Every page of the site with its header, for list calls; none when lists
  // are off.
  const SiteIndex* index = nullptr;
  // A term page or a taxonomy's index (taxonomy.cpp): its taxonomy and term.
  const TermContext* terms = nullptr;
  // The part of a split page being rendered (parts.h, pagination.h): its share of the
  // list, its page variables and the output path it is written at.
  PagePart part;

  const std::string& Output() const override { return part.output; }
  void SetVariables(std::map<std::string, std::string>& vars) const override;
  bool WidgetsSee(std::string_view key) const override;
  const std::string* Taxonomy() const override;
  std::string DateProblem(const constants::Features& f, std::string_view value) const override;
};

// The model of page p; for a page rendered on its own an empty one (no
// index, no term, one part). Every SiteView is a SiteModel.
const SiteModel& SiteOf(const Page& p);

// Adds the site's built-in calls (PAGE_LIST, TAG_LINKS, TERM_PAGES,
// TERM_LIST, DATE, the pager, PREV_PAGE, NEXT_PAGE) to the page room's table
// (calls.h AddBuiltinCalls), once however often it is called. A build calls it
// before it renders a page.
void AddSiteCalls();

}  // namespace compiler
