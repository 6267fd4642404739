#pragma once
// The files made from the site index after the pages: the sitemap
// ("sitemap.xml", sitemaps.org 0.9) and the Atom feed of one folder
// ("feed.xml"), each asked for by its setting, and a feed per term.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/markup/diagnostics.h"
#include "compiler/site/dates.h"  // the dates the files show
#include "compiler/site/feed_links.h"
#include "util/result.h"

#include "constants/features.h"

namespace compiler {

class SiteIndex;
struct Taxonomy;
struct Term;

// The texts of the two files, from the index (sorted) and the settings, with
// the pages whose output file is in outDir (every page when outDir is
// empty). An error when the global url is not an absolute address; a page
// the feed leaves out is added to problems, when given.
util::Status MakeSitemap(const SiteIndex& index, std::string& out, const std::string& outDir = {},
                         Problems* problems = nullptr);
util::Status MakeFeed(const SiteIndex& index, std::string& out, const std::string& outDir = {},
                      Problems* problems = nullptr);

// Writes the files the settings ask for into outDir, whole, each failure
// added to problems. With replace, a file is written beside itself and renamed into
// place, and only when its text changed. Returns the number of files that
// could not be written.
unsigned WriteSiteFiles(const SiteIndex& index, const std::string& outDir, bool replace, Problems& problems);

// True when any of the files is asked for.
bool WantSiteFiles(const constants::Features& f);

// The feed of term of t: its pages with a valid date, newest first, as the
// site feed writes them.
std::string MakeTermFeed(const constants::Features& f, const Taxonomy& t, const Term& term);
// Writes the feeds of the terms of taxonomies into outDir, only those whose
// term page's output is in only when it is given, and none whose term page
// or feed is in skip (the output plan gives their paths to others). With
// replace, a feed is written beside itself and renamed into place, and only
// when its text changed. Each failure is added to problems; returns their number.
unsigned WriteTermFeeds(const constants::Features& f, const std::vector<Taxonomy>& taxonomies,
                        const std::string& outDir, const std::set<std::string>* only,
                        const std::set<std::string>* skip, bool replace, Problems& problems);

}  // namespace compiler
