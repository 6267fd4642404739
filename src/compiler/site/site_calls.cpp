// The site's built-in calls and the model a page reaches the site through
// (site_model.h).
#include "compiler/site/site_model.h"

#include <mutex>

#include "compiler/markup/shortcodes.h"
#include "compiler/page/calls.h"
#include "compiler/page/widget_render.h"
#include "compiler/site/dates.h"
#include "compiler/site/page_list.h"
#include "compiler/site/pagination.h"
#include "compiler/site/site_index.h"
#include "compiler/site/taxonomy.h"
#include "constants/constants.h"

namespace compiler {

namespace {

bool listsOn(const Features& f) { return f.SiteLists; }
bool datesOn(const Features& f) { return f.SiteDates; }
bool paginationOn(const Features& f) { return f.SitePagination; }

// Lists and terms need the site's index; without one the call was never
// built in (a page rendered on its own).
bool hasIndex(const Page& p) { return SiteOf(p).index != nullptr; }

std::string expandList(const Page& p, const Shortcode& s, const CallAttributes*) { return RenderList(p, s); }

std::string expandTerms(const Page& p, const Shortcode& s, const CallAttributes* from) {
  return RenderTaxonomyCall(p, s, from);
}

// [DATE/] standing for itself: the date of the widget call it is written in
// (a listed page's), else the page's, written as asked. A page with no date
// leaves it empty, as any placeholder nothing fills.
std::string expandDate(const Page& p, const Shortcode& s, const CallAttributes* from) {
  // In a widget file, the widget's call has the date or nothing does.
  if (from) {
    auto d = from->find("date");
    return d == from->end() ? std::string() : RenderDate(*p.features, s, d->second, p.problems);
  }
  // Page text is expanded before the header's attributes become the page
  // variables.
  if (const CallAttributes* head = HeaderAttributes(p.shortcodes)) {
    auto d = head->find("date");
    if (d != head->end()) return RenderDate(*p.features, s, d->second, p.problems);
  }
  std::string_view value;
  if (!p.lookupValue(s.name, "date", Page::FromVariables | Page::FromDefaults | Page::FromGlobals, value)) return {};
  return RenderDate(*p.features, s, value, p.problems);
}

std::string expandPrev(const Page& p, const Shortcode& s, const CallAttributes*) {
  return RenderNeighbour(p, s, false);
}
std::string expandNext(const Page& p, const Shortcode& s, const CallAttributes*) {
  return RenderNeighbour(p, s, true);
}

// The pager: the widget file pager, rendered for the page (a split page's
// part variables reach it), wherever it is written.
std::string expandPager(const Page& p, const Shortcode& s, const CallAttributes*) {
  return RenderCalls(p, s, s.name, {s.attributes});
}

}  // namespace

void SiteModel::SetVariables(std::map<std::string, std::string>& vars) const {
  if (part.Split()) SetPartVariables(part, vars);
}

bool SiteModel::WidgetsSee(std::string_view key) const { return part.Split() && IsPartVariable(key); }

const std::string* SiteModel::Taxonomy() const {
  return terms && terms->taxonomy ? &terms->taxonomy->name : nullptr;
}

std::string SiteModel::DateProblem(const Features& f, std::string_view value) const {
  int64_t epoch = 0;
  return ParsePageDate(f, value, epoch) ? std::string() : DateFormsHint(f);
}

const SiteModel& SiteOf(const Page& p) {
  static const SiteModel none;
  return p.site ? static_cast<const SiteModel&>(*p.site) : none;
}

void AddSiteCalls() {
  static std::once_flag once;
  std::call_once(once, [] {
    AddBuiltinCalls({
        // name, switch, widget file, without content only, places, expansion, ready, fill
        {kListCall, listsOn, false, false, kEveryPlace, expandList, hasIndex},
        {kTagLinksCall, TaxonomiesOn, false, false, kEveryPlace, expandTerms, hasIndex},
        {kTermPagesCall, TaxonomiesOn, false, false, kEveryPlace, expandTerms, hasIndex},
        {kTermListCall, TaxonomiesOn, false, false, kEveryPlace, expandTerms, hasIndex},
        {"date", datesOn, false, true, kEveryPlace, expandDate, nullptr, RenderDate},
        {"pager", paginationOn, true, false, kEveryPlace, expandPager, hasIndex},
        {"prev_page", listsOn, false, false, kEveryPlace, expandPrev, hasIndex},
        {"next_page", listsOn, false, false, kEveryPlace, expandNext, hasIndex},
    });
  });
}

}  // namespace compiler
