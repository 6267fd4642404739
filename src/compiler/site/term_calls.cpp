// The taxonomy calls: a page's own terms, a term's pages and a taxonomy's
// terms, each as one widget call per entry.

#include "compiler/site/taxonomy.h"

#include <algorithm>

#include "compiler/markup/shortcodes.h"
#include "compiler/markup/sources.h"
#include "compiler/page/calls.h"
#include "compiler/page/checks.h"
#include "compiler/site/page_list.h"
#include "compiler/site/pagination.h"
#include "compiler/page/page_facts.h"
#include "compiler/page/pages.h"
#include "compiler/page/widgets.h"
#include "compiler/site/site_index.h"
#include "compiler/page/templates.h"
#include "compiler/site/site_model.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/quote.h"
#include "util/unicode.h"

namespace compiler {

namespace {

util::Status needWidget(const std::map<std::string, std::string>& attrs, std::string& widget) {
  auto w = attrs.find("widget");
  if (w == attrs.end() || w->second.empty()) return util::Status("the attribute widget is missing");
  widget = w->second;
  if (!util::StaysBelow(widget + std::string(kMarkupExt)))
    return util::Status("the widget name \"" + widget + "\" leaves the widgets folder " + constants::DirWidgets);
  if (!HasWidgetFile(widget)) return util::Status("no widget \"" + widget + "\"");
  return {};
}

// The attributes a call gets for a term.
std::map<std::string, std::string> termAttrs(const std::string& taxonomy, const std::string& name,
                                             const std::string& slug) {
  return {{"taxonomy", taxonomy},
          {"term_name", name},
          {"term_slug", slug},
          {"term_url", TermOutput(taxonomy, slug)}};
}

// [TAG_LINKS widget=... taxonomy=...]: the page's own terms, in the order
// written, each once.
util::Status tagLinks(const Page& p, const Shortcode& s, const std::map<std::string, std::string>* from,
                     std::string& widget, std::vector<std::map<std::string, std::string>>& calls) {
  std::string taxonomy = "tags";
  if (auto it = s.attributes.find("taxonomy"); it != s.attributes.end()) taxonomy = util::ToLower(it->second);
  bool known = false;
  for (const auto& [name, tmpl] : p.features->SiteTaxonomies) known = known || util::ToLower(name) == taxonomy;
  if (!known) return util::Status("no taxonomy \"" + taxonomy + "\" in the site's taxonomies");
  if (util::Status e = needWidget(s.attributes, widget); !e.ok()) return e;
  const std::map<std::string, std::string>* attrs = HeaderAttributes(p.shortcodes);
  // A widget's call that names terms (a listed page's card) shows those.
  if (from && from->count(taxonomy)) attrs = from;
  if (!attrs) return {};
  auto value = attrs->find(taxonomy);
  if (value == attrs->end()) return {};
  std::vector<std::string> seen;
  for (const std::string& term : SplitTerms(value->second)) {
    std::string slug = TermSlug(term);
    if (slug.empty() || std::find(seen.begin(), seen.end(), slug) != seen.end()) continue;
    seen.push_back(slug);
    calls.push_back(termAttrs(taxonomy, term, slug));
  }
  return {};
}

// [TERM_PAGES widget=... sort=... order=... limit=...]: the term's pages,
// by date, newest first unless sort or order says otherwise.
//
// With pagination, per_page splits the list over the term page's parts
// (tags/rust.html, tags/rust/page/2.html, ...), written by WriteTaxonomies.
util::Status termPages(const Page& p, const Shortcode& s, std::string& widget,
                      std::vector<std::map<std::string, std::string>>& calls) {
  const TermContext* tc = SiteOf(p).terms;
  if (!tc) return util::Status("[TERM_PAGES] lists a term's pages on the term's page only");
  if (!tc->term) return {};  // the index renders with the term template: no term, no pages
  ListCall call;
  if (util::Status e = ListCall::Parse(*p.features, s.attributes, call, false); !e.ok()) return e;
  if (!s.attributes.count("sort")) {
    call.sort = "date";
    if (!s.attributes.count("order")) call.desc = true;
  }
  if (util::Status e = needWidget(s.attributes, widget); !e.ok()) return e;
  std::string key = (call.desc ? "d" : "a") + call.sort;
  if (tc->sortKey != key || tc->sorted.size() != tc->term->pages.size()) {
    tc->sorted = tc->term->pages;
    SortListed(*p.features, tc->sorted, call.sort, call.desc);
    tc->sortKey = key;
  }
  SiteIndex::List pages = tc->sorted;
  if (call.limit && pages.size() > call.limit) pages.resize(call.limit);
  // A split term page shows the share of the part being rendered.
  size_t begin = 0, end = pages.size();
  if (call.perPage) PartShare(pages.size(), call.perPage, SiteOf(p).part.number, begin, end);
  for (size_t i = begin; i < end; ++i) {
    calls.push_back(pages[i]->Vars(*p.features));
    SetPageUrl(calls.back(), pages[i]->OutputPath());
  }
  return {};
}

// [TERM_LIST widget=... sort=slug|name|count order=... limit=...]: every term
// of the page's taxonomy with its count.
util::Status termList(const Page& p, const Shortcode& s, std::string& widget,
                     std::vector<std::map<std::string, std::string>>& calls) {
  const TermContext* tc = SiteOf(p).terms;
  if (!tc) return util::Status("[TERM_LIST] lists the terms on a term page or a taxonomy's index only");
  tc->readAll = true;
  std::string sort = "slug";
  if (auto it = s.attributes.find("sort"); it != s.attributes.end()) sort = util::ToLower(it->second);
  if (sort != "slug" && sort != "name" && sort != "count")
    return util::Status("bad sort=\"" + s.attributes.at("sort") + "\": slug, name or count");
  ListCall limits;  // widget, order and limit as a list call reads them
  if (util::Status e = ListCall::Parse(*p.features, s.attributes, limits, false); !e.ok()) return e;
  bool desc = s.attributes.count("order") ? limits.desc : sort == "count";
  if (util::Status e = needWidget(s.attributes, widget); !e.ok()) return e;
  std::vector<const Term*> terms;
  for (const Term& t : tc->taxonomy->terms) terms.push_back(&t);
  auto key = [&](const Term* t) -> std::string { return sort == "name" ? util::ToLower(t->name) : t->slug; };
  std::stable_sort(terms.begin(), terms.end(), [&](const Term* a, const Term* b) {
    if (sort == "count" && a->pages.size() != b->pages.size())
      return desc ? a->pages.size() > b->pages.size() : a->pages.size() < b->pages.size();
    if (sort == "count") return a->slug < b->slug;  // ties in slug order
    return desc ? key(b) < key(a) : key(a) < key(b);
  });
  if (limits.limit && terms.size() > limits.limit) terms.resize(limits.limit);
  const std::string& taxonomy = tc->taxonomy->name;
  for (const Term* t : terms) {
    calls.push_back(termAttrs(taxonomy, t->name, t->slug));
    calls.back().emplace("term_count", std::to_string(t->pages.size()));
  }
  return {};
}


}  // namespace

std::string RenderTaxonomyCall(const Page& p, const Shortcode& s, const std::map<std::string, std::string>* from) {
  std::string n = util::ToLower(s.name);
  std::string widget;
  std::vector<std::map<std::string, std::string>> calls;
  util::Status e = n == kTagLinksCall ? tagLinks(p, s, from, widget, calls)
                  : n == kTermPagesCall ? termPages(p, s, widget, calls)
                                        : termList(p, s, widget, calls);
  if (p.deps && !widget.empty()) p.deps->widgets.push_back(widget);
  if (!e.ok()) {
    if (p.check) {
      // A call in a template is told with the page that used it.
      bool own = s.file.str() == p.check->src.File();
      CallError(*p.check, s, "unable to list terms: " + e.Text(), own ? std::string() : TemplateSite(*p.check, p));
    }
    else if (p.problems) {
      // A term page's call on a page that is none cannot stand there: the
      // author hears it even without a strict build, told once.
      if (!SiteOf(p).terms && n != kTagLinksCall)
        p.problems->Shown(Severity::Warning,
                          "Unable to list terms: " + util::QuoteControl(s.file.str()) + " - line " +
                              std::to_string(s.line) + ", char " + std::to_string(s.char_) + ": " + e.Text(),
                          WarningAt(s, "unable to list terms: " + e.Text()));
      else
        p.problems->Errorf("Unable to list terms: %s - line %d, char %d: %v", s.file.str(), s.line, s.char_, e);
    }
    return {};
  }
  if (calls.empty()) return {};
  return RenderCalls(p, s, widget, std::move(calls));
}

}  // namespace compiler
