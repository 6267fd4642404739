#pragma once
// The files made from the site index after the pages: the sitemap
// ("sitemap.xml", sitemaps.org 0.9) and the Atom feed of one folder
// ("feed.xml"), each asked for by its setting, and a feed per term.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/site/dates.h"  // the dates the files show
#include "util/error.h"

#include "constants/features.h"

namespace compiler {

class SiteIndex;
struct Taxonomy;
struct Term;

// s with &, <, >, " and ' written as entities, the control characters that
// XML does not allow left out, and bytes that are not UTF-8 and the
// characters U+FFFE and U+FFFF written as U+FFFD.
std::string XmlEscape(std::string_view s);
// Markup (a header attribute's text, HTML) as XML text, as XmlEscape writes
// text: its character references stand for their characters ("&amp;" stays
// one "&amp;", "&eacute;" becomes "é"), and an "&" that begins none is a "&".
std::string XmlText(std::string_view markup);

// The texts of the two files, from the index (sorted) and the settings, with
// the pages whose output file is in outDir (every page when outDir is
// empty). An error when the global url is not an absolute address.
util::Error MakeSitemap(const SiteIndex& index, std::string& out, const std::string& outDir = {});
util::Error MakeFeed(const SiteIndex& index, std::string& out, const std::string& outDir = {});

// Writes the files the settings ask for into outDir, whole, each failure
// logged. With replace, a file is written beside itself and renamed into
// place, and only when its text changed. Returns the number of files that
// could not be written.
unsigned WriteSiteFiles(const SiteIndex& index, const std::string& outDir, bool replace);

// True when any of the files is asked for.
bool WantSiteFiles(const constants::Features& f);

// A feed per term: with taxonomies on, "term_feeds" on (its default) and the
// global url an absolute address, each term page has an Atom feed of the
// term's pages beside it (TermFeedOutput), listed nowhere else.
bool TermFeedsOn(const constants::Features& f);
// The address of a term's feed, the global url followed by its path; empty
// when term feeds are off.
std::string TermFeedUrl(const constants::Features& f, const std::string& taxonomy, const std::string& slug);
// The feed of term of t: its pages with a valid date, newest first, as the
// site feed writes them.
std::string MakeTermFeed(const constants::Features& f, const Taxonomy& t, const Term& term);
// Writes the feeds of the terms of taxonomies into outDir, only those whose
// term page's output is in only when it is given, and none whose term page
// or feed is in skip (the output plan gives their paths to others). With
// replace, a feed is written beside itself and renamed into place, and only
// when its text changed. Each failure is logged; returns their number.
unsigned WriteTermFeeds(const constants::Features& f, const std::vector<Taxonomy>& taxonomies, const std::string& outDir,
                        const std::set<std::string>* only, const std::set<std::string>* skip, bool replace);

}  // namespace compiler
