#pragma once
// Taxonomies: with lists on, each key of the "taxonomies" map of the site
// section names a header attribute ("tags", "categories") that holds a
// comma-separated list of terms, and its value the template of the term
// pages. The build writes one page per term, <taxonomy>/<slug>.html, and an
// index of the terms, <taxonomy>/index.html, from the site index, and
// beside each term page its feed (feeds.h); drafts are left out everywhere. Three calls read them: [TAG_LINKS widget=.../] on any
// page (its own terms), [TERM_PAGES widget=.../] on a term page (the term's
// pages, as PAGE_LIST lists a folder) and [TERM_LIST widget=.../] on a term
// page or the index (every term with its count).

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

#include "constants/features.h"

namespace compiler {

class Environment;
struct BuildTally;
struct Diagnostic;
class SiteIndex;
struct Page;
class Problems;
struct PageEntry;
struct RenderTarget;
struct Shortcode;

// The call names, lower-cased.
inline constexpr const char* kTagLinksCall = "tag_links";
inline constexpr const char* kTermPagesCall = "term_pages";
inline constexpr const char* kTermListCall = "term_list";

// The slug of a term: its ASCII letters (lower-cased) and digits, each run of
// other ASCII characters one "-" between them; characters outside ASCII are
// dropped. Empty when the term has no ASCII letter or digit.
std::string TermSlug(std::string_view term);
// The terms of an attribute value: split at commas, each trimmed of spaces
// and tabs, empty ones dropped.
std::vector<std::string> SplitTerms(std::string_view value);

struct Term {
  std::string name;                     // the first spelling met, in path order
  std::string slug;
  std::vector<const PageEntry*> pages;  // in path order, no drafts
};

struct Taxonomy {
  std::string name;          // the header attribute, lower-cased ("tags")
  std::string templateName;  // the term pages' template
  std::vector<Term> terms;   // in slug order
  // With pagination: the per_page of the term template's [TERM_PAGES] call,
  // which splits each term page into parts (pagination.h); 0: not split.
  size_t perPage = 0;

  const Term* Find(std::string_view slug) const;
};

// The output path of a term page and of a taxonomy's index, below the output
// folder.
std::string TermOutput(const std::string& taxonomy, const std::string& slug);
std::string TermIndexOutput(const std::string& taxonomy);
// The output path of a term's feed (feeds.h), beside its page: "tags/rust.xml".
// Beside it and not in the term's folder: a folder "tags/rust/" would answer
// the clean address "/tags/rust" in its own place.
std::string TermFeedOutput(const std::string& taxonomy, const std::string& slug);
// The output paths of the term's page, its parts past the first included.
std::vector<std::string> TermOutputs(const Taxonomy& t, const Term& term);

// What makes the page of term (null: the index) of t, part part: "the term
// page of \"Go\" (taxonomy \"tags\", template \"tag\")", "part 2 of the
// term page ...", "the index of the taxonomy \"tags\"", as diagnostics name
// it.
std::string TermProducer(const Taxonomy& t, const Term* term, size_t part = 1);

// Whether taxonomies are on: the map is not empty and lists are on.
bool TaxonomiesOn(const constants::Features& f);

// The taxonomies of the settings, filled from the index (sorted). warnings,
// when given, receives one warning at the page for each further spelling of
// a term's slug (naming both spellings and their pages) and for each term
// without a slug, and an error at config.json for each taxonomy left out: a
// name that is no plain folder name, or one that folds (in ASCII case) to the
// name of a key before it, which keeps the folder.
std::vector<Taxonomy> CollectTaxonomies(const SiteIndex& index, std::vector<Diagnostic>* warnings = nullptr,
                                        Problems* problems = nullptr);

// What the term pages and indexes written last were made from, as one number
// each (the pages listed with their headers, the counts): an update writes
// again only those whose number changed.
struct TermState {
  bool known = false;  // filled by a build
  std::map<std::string, uint64_t> outputs;  // output path -> what it was made from
  // The term pages that list every term ([TERM_LIST]) and so change with
  // their taxonomy's index too.
  std::set<std::string> readAll;
};
TermState StateOf(const constants::Features& f, const std::vector<Taxonomy>& taxonomies);

// Renders and writes the term pages and indexes of taxonomies into to.outDir,
// only those whose output paths are in only when it is given, and none of
// those in skip (paths other producers take: the build's output plan decides
// and reports it). Of the index and a term page of one path, the index is
// written. readAll, when given, receives the term pages written that
// list every term. The pages are shared by up to threads threads of the
// pool, this one included. With tally (a strict build), the problems of each
// page are diagnostics counted there, named by the page's output, and a page
// with an error is not written (to.previousDir's file takes its place); the
// problems of the pages without it are added to problems.
// Returns the number of files that could not be written.
unsigned WriteTaxonomies(const std::vector<Taxonomy>& taxonomies, const SiteIndex& index, const Environment* env,
                         const RenderTarget& to, const std::set<std::string>* only = nullptr,
                         const std::set<std::string>* skip = nullptr, std::set<std::string>* readAll = nullptr, int threads = 1, BuildTally* tally = nullptr,
                         Problems* problems = nullptr);

// What a term page or a taxonomy's index renders for (SiteModel::terms).
struct TermContext {
  const Taxonomy* taxonomy = nullptr;
  const Term* term = nullptr;  // null on the index
  mutable bool readAll = false;  // a [TERM_LIST] call was rendered
  // The term's pages as [TERM_PAGES] last sorted them, by sortKey: the parts
  // of a split term page, rendered one after the other, sort them once.
  mutable std::vector<const PageEntry*> sorted;
  mutable std::string sortKey;
};

// The call expanded for page p; empty after an error, which is logged with
// the page, line and column. In a widget file, from holds the attributes of
// the widget's call: when they name terms of the taxonomy (the card of a
// listed page), TAG_LINKS shows those instead of the page's own.
std::string RenderTaxonomyCall(const Page& p, const Shortcode& s,
                               const std::map<std::string, std::string>* from = nullptr);

}  // namespace compiler
