/*
 * Splits a page's list over several output files. PagePartsOf finds the deciding call, selects the
 * pages it lists and returns a plan; RenderWithParts writes the page itself and then, through
 * RenderParts, one fresh copy for each further part. SetPart must come before a copy's widgets are
 * expanded, since the part reaches them through the copy's site model and variables. Where a page
 * of the site index already has a part's path, that page wins.
 */
#include "compiler/site/pagination.h"

#include <tuple>
#include <vector>

#include "compiler/markup/diagnostics.h"
#include "compiler/site/page_list.h"
#include "compiler/page/page_facts.h"
#include "compiler/page/pages.h"
#include "compiler/site/site_index.h"
#include "compiler/markup/sources.h"
#include "compiler/site/site_model.h"
#include "constants/constants.h"
#include "util/path.h"
#include "util/unicode.h"

namespace compiler {

// For "docs/guide.html" and n = 3, folder is "docs/" and name is "guide.html", cut to "guide",
// which gives "docs/guide/page/3.html". Without a slash the folder is empty and name is the whole
// of base.
std::string PartOutput(std::string_view base, size_t n) {
  if (n <= 1) return std::string(base);
  size_t slash = base.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1);
  std::string_view name = base.substr(folder.size());
  std::string out(folder);
  if (name != constants::FileIndex) {
    if (name.ends_with(".html")) name.remove_suffix(5);
    out.append(name).append("/");
  }
  return out + "page/" + std::to_string(n) + ".html";
}

size_t PartCount(size_t items, size_t perPage) {
  // Keeps the division below from a zero perPage; an empty list still has one part, the page
  // itself.
  if (perPage == 0 || items == 0) return 1;
  // Rounds up: 11 items at 5 a part give 15 / 5 = 3 parts, and 10 items give 14 / 5 = 2.
  return (items + perPage - 1) / perPage;
}

PagePart PlanParts(const std::string& base, size_t items, size_t perPage) {
  PagePart p;
  p.perPage = perPage;
  p.count = PartCount(items, perPage);
  p.base = base;
  p.output = base;
  return p;
}

void SetPartVariables(const PagePart& part, std::map<std::string, std::string>& vars) {
  vars.insert_or_assign("page_number", std::to_string(part.number));
  vars.insert_or_assign("page_count", std::to_string(part.count));
  std::string prev = part.number > 1 ? PartOutput(part.base, part.number - 1) : std::string();
  std::string next = part.number < part.count ? PartOutput(part.base, part.number + 1) : std::string();
  // Both hrefs are made before prev and next are moved from below.
  vars.insert_or_assign("prev_href", Href(prev));
  vars.insert_or_assign("next_href", Href(next));
  vars.insert_or_assign("prev_url", std::move(prev));
  vars.insert_or_assign("next_url", std::move(next));
  SetPageUrl(vars, part.output.empty() ? part.base : part.output);
}

bool IsPartVariable(std::string_view key) {
  return key == "page_number" || key == "page_count" || key == "prev_url" || key == "next_url" ||
         key == "prev_href" || key == "next_href";
}

void SetPart(Page& p, SiteModel& site, const PagePart& part) {
  site.part = part;
  // The page keeps a pointer to site, so site must outlive the rendering of p.
  p.site = &site;
  if (part.Split()) SetPartVariables(part, p.variables);
}

// The result points into p's own blocks and holds only while they are unchanged.
const Shortcode* SplittingCall(const Page& p) {
  if (!p.features->SitePagination || !SiteOf(p).index) return nullptr;
  const Shortcode* best = nullptr;
  std::vector<const Shortcode*> todo;
  for (const auto& [name, s] : p.shortcodes) todo.push_back(&s);
  while (!todo.empty()) {
    const Shortcode* s = todo.back();
    todo.pop_back();
    // The stack doesn't yield calls in text order, so the smallest line and column is kept: 12:3
    // wins over 12:40. Only the presence of per_page counts here; if the first call's value is
    // bad, the page is not split, even when a later call is good.
    if (s->attributes.count("per_page") && IsListCall(p, *s) &&
        (!best || std::tie(s->line, s->char_) < std::tie(best->line, best->char_)))
      best = s;
    for (const ContentNode& c : s->content)
      if (c.IsShortcode()) todo.push_back(&c.Shortcode());
  }
  return best;
}

namespace {

// The folder the parts of the page written at base go in, and the output
// of that folder's index page.
std::string partFolder(const std::string& base) {
  // Part 2 is asked for because part 1 is base itself. "blog.html" gives "blog/page/2.html", and
  // cutting the 11 characters of "page/2.html" leaves "blog/".
  std::string second = PartOutput(base, 2);
  return second.substr(0, second.size() - std::string_view("page/2.html").size());
}

}  // namespace

std::string PartsTakenBy(const SiteIndex& index, const std::string& base) {
  size_t slash = base.rfind('/');
  if (base.substr(slash == std::string::npos ? 0 : slash + 1) == constants::FileIndex) return {};
  std::string folder = partFolder(base), want = folder + constants::FileIndex;
  for (const PageEntry* e : index.InFolder(folder, false))
    if (e->OutputPath() == want) return e->path;
  return {};
}

std::string PageAtPart(const SiteIndex& index, const std::string& out) {
  for (const PageEntry* e : index.InFolder(util::FolderOf(out), false))
    if (e->OutputPath() == out) return e->path;
  return {};
}

namespace {

// A warning about the parts of page p: with its strict check, among the
// page's findings; else among its problems, for standard error.
void tell(const Page& p, std::string message) {
  Diagnostic d;
  d.severity = Severity::Warning;
  // A page the build makes (a term page) is named by its output.
  d.file = p.check ? p.check->src.File() : SiteOf(p).terms ? constants::DirDist + p.filepath : PageFile(p.filepath);
  d.message = std::move(message);
  // With neither a check nor problems, the warning is dropped.
  if (p.check) p.check->list.push_back(std::move(d));
  else if (p.problems) p.problems->Shown(d.severity, d.Text(), d.Text());
}

}  // namespace

PagePart PagePartsOf(const Page& p) {
  const Shortcode* s = SplittingCall(p);
  if (!s) return {};
  ListCall call;
  std::vector<const PageEntry*> pages;
  if (!ListCall::Parse(*p.features, s->attributes, call).ok() || !call.perPage) return {};
  if (!SelectPages(*SiteOf(p).index, call, p.filepath, pages).ok()) return {};
  std::string base = OutputName(*p.features, p.filepath);
  // A page that is not an index file is split only while its parts' folder
  // has no index page, whose parts would have the same paths: a page that
  // comes or goes there changes it.
  if (p.deps && base.substr(base.rfind('/') + 1) != constants::FileIndex) p.deps->lists.push_back(partFolder(base));
  // The folder was recorded as a dependency above, before this return, so a page left whole still
  // depends on the folder that decides it.
  if (std::string owner = PartsTakenBy(*SiteOf(p).index, base); !owner.empty()) {
    tell(p, "not split: its parts would take the paths of those of " + PageFile(owner));
    return {};
  }
  PagePart plan = PlanParts(base, pages.size(), call.perPage);
  // Moved only after its size was read for the plan. The copies of the plan share this one list,
  // whose entries are pointers from the index, so the index must outlive them.
  plan.listed = std::make_shared<const std::vector<const PageEntry*>>(std::move(pages));
  // File, line and column are what IsSplittingCall compares to recognise this call in a part.
  plan.callFile = s->file;
  plan.callLine = s->line;
  plan.callChar = s->char_;
  // A page that comes or goes where the parts are written decides whether
  // they are.
  if (p.deps && plan.count > 1) p.deps->lists.push_back(partFolder(base) + "page/");
  return plan;
}

void RenderParts(const Page& page, const PagePart& plan, const RenderTarget& to, OutputFolders* folders,
                 const std::function<void(Page&)>& before) {
  for (size_t n = 2; n <= plan.count; ++n) {
    PagePart at = plan;
    at.number = n;
    at.output = PartOutput(plan.base, n);
    if (std::string other = SiteOf(page).index ? PageAtPart(*SiteOf(page).index, at.output) : std::string(); !other.empty()) {
      tell(page, "part " + std::to_string(n) + " not written: " + PageFile(other) + " makes " + constants::DirDist +
                     at.output);
      // The count and the other parts' numbers stay as planned, so the neighbours' prev_url and
      // next_url still name this path.
      continue;
    }
    // Expansion works on a copy, so page stays unexpanded for the next part.
    Page part = page;
    // Declared in the loop body so that it lives until this part is rendered.
    SiteModel site = SiteOf(page);
    SetPart(part, site, at);
    // Runs after SetPart, so the callback sees the part's own number, output and variables.
    if (before) before(part);
    part.RenderWidgets();
    if (!to.partMode) {
      part.Render(to, folders);
      continue;
    }
    // The mode is set on a copy, as it may differ from one part's output to the next.
    RenderTarget own = to;
    own.mode = to.partMode(at.output);
    part.Render(own, folders);
  }
}

void RenderWithParts(Page& page, const Page* unexpanded, const PagePart& plan, const RenderTarget& to,
                     OutputFolders* folders,
                     const std::function<std::unique_ptr<SourceCheck>(const Page& part)>& partCheck,
                     const std::function<void(const SourceCheck&)>& done) {
  page.Render(to, folders);
  if (page.check && done) done(*page.check);
  if (!unexpanded) return;
  // Owns the checks until done has seen them; part.check is a bare pointer to the object, which
  // stays put when the vector grows. A part left out for its path never gets here and has no
  // check.
  std::vector<std::unique_ptr<SourceCheck>> checks;
  RenderParts(*unexpanded, plan, to, folders, [&](Page& part) {
    if (!page.check || !partCheck) return;
    checks.push_back(partCheck(part));
    part.check = checks.back().get();
  });
  if (done)
    for (const auto& c : checks) done(*c);
}

}  // namespace compiler
