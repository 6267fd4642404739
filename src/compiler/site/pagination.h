#pragma once
// Pagination: with "pagination" on, a list call with per_page="N" splits its
// list over parts of the calling page. Part 1 is the page itself; part n > 1
// is the whole page rendered again with the n-th share of the list, written
// at PartOutput. Each part has the page variables page_number, page_count,
// prev_url and next_url (the last two empty at the ends), and page_url is
// the part's own address. Any page that lists (a page of the pages folder or
// one the build makes, such as a tag's page) is split the same way: give the
// page a PagePart plan and hand it to RenderParts.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

#include "compiler/markup/shortcodes.h"
#include "compiler/site/parts.h"

namespace compiler {

struct OutputFolders;
struct Page;
struct RenderTarget;
struct SourceCheck;
class SiteIndex;
struct SiteModel;

// The output path of part n of the page written at base (below the output
// folder): base itself for n == 1; else "page/<n>.html" in the folder the
// page stands for: its own folder for an index file ("blog/index.html" gives
// "blog/page/2.html", "index.html" gives "page/2.html"), else the folder of
// its name without ".html" ("blog.html" gives "blog/page/2.html").
std::string PartOutput(std::string_view base, size_t n);
// The number of parts for items items, perPage to a part: at least 1.
size_t PartCount(size_t items, size_t perPage);
// A plan of count parts for the page written at base, positioned on part 1.
PagePart PlanParts(const std::string& base, size_t items, size_t perPage);
// The page variables of part: page_number, page_count, prev_url, next_url,
// and page_url, its own address (as page_url's form: "blog/page/2.html").
void SetPartVariables(const PagePart& part, std::map<std::string, std::string>& vars);

// True for the names of the variables a part adds that widgets see too:
// page_number, page_count, prev_url, next_url (lower-case).
bool IsPartVariable(std::string_view key);

// Puts page p on part: sets site's part, makes site the page's model
// (site_model.h) and sets its page variables (kept when the page's header
// replaces its variables).
void SetPart(Page& p, SiteModel& site, const PagePart& part);

// The list call of page p that decides its parts: with pagination and lists
// on, the first (in the page's text, by line and column) PAGE_LIST call with
// a per_page attribute among the page's own blocks; null without one. Calls
// in widget files and templates show the share of the part being rendered but
// never split a page.
const Shortcode* SplittingCall(const Page& p);
// The page (below the pages folder) of index that takes the part paths of
// the page written at base when base is not an index file: the index page of
// the folder its parts go in ("blog/index.md" for "blog.html"); empty when
// there is none. Such a page is not split, with a warning.
std::string PartsTakenBy(const SiteIndex& index, const std::string& base);
// The page (below the pages folder) of index whose output is out, a part's
// path: such a page wins and the part is not written (nor in the sitemap);
// empty when there is none.
std::string PageAtPart(const SiteIndex& index, const std::string& out);
// The parts page p (loaded, not expanded yet) is split into by its splitting
// call; the default PagePart when it has none or the call is in error (which
// the list call's rendering reports).
PagePart PagePartsOf(const Page& p);

// Renders the parts 2 to plan.count of page, a copy of the page as loaded
// (before RenderWidgets): each a fresh copy with its part and variables set,
// expanded and written to its part output, but for a part whose path a page
// of the site has (PageAtPart), which is left out with a warning. before, when given, is called on
// each copy before it is expanded (to give it a strict check of its own, for
// example).
void RenderParts(const Page& page, const PagePart& plan, const RenderTarget& to, OutputFolders* folders,
                 const std::function<void(Page&)>& before = {});

// How every page that may be split is written, a page of the pages folder or
// one the build makes: page (its widgets expanded) is rendered to to; then,
// when unexpanded is given (a copy of the page as loaded, made when plan has
// more than one part), the parts past the first. With a strict check
// (page.check), each part is checked by one of its own, made by partCheck
// before it is expanded, and done is called with the page's check once the
// page is written and with each part's once every part is.
void RenderWithParts(Page& page, const Page* unexpanded, const PagePart& plan, const RenderTarget& to,
                     OutputFolders* folders,
                     const std::function<std::unique_ptr<SourceCheck>(const Page& part)>& partCheck = {},
                     const std::function<void(const SourceCheck&)>& done = {});

}  // namespace compiler
