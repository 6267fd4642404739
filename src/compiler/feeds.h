#pragma once
// The files made from the site index after the pages: the sitemap
// ("sitemap.xml", sitemaps.org 0.9) and the Atom feed of one folder
// ("feed.xml"), each asked for by its setting.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace compiler {

class SiteIndex;

// A date as pages write it: "YYYY-MM-DD", or a date and time
// "YYYY-MM-DDThh:mm:ss" with optional fractions and "Z" or an offset
// ("+02:00"). False for anything else, an impossible day included.
bool ParseDate(std::string_view s, int64_t& epoch);
// The time as "YYYY-MM-DDThh:mm:ssZ"; the day alone as "YYYY-MM-DD".
std::string FormatTime(int64_t epoch, bool dayOnly = false);
// s with &, <, >, " and ' written as entities, and the control characters
// that XML does not allow left out.
std::string XmlEscape(std::string_view s);

// The texts of the two files, from the index (sorted) and the settings. An
// error when the global url is not an absolute address.
util::Error MakeSitemap(const SiteIndex& index, std::string& out);
util::Error MakeFeed(const SiteIndex& index, std::string& out);

// Writes the files the settings ask for into outDir, whole, each failure
// logged. With replace, a file is written beside itself and renamed into
// place, and only when its text changed. Returns the number of files that
// could not be written.
unsigned WriteSiteFiles(const SiteIndex& index, const std::string& outDir, bool replace);

// True when any of the files is asked for.
bool WantSiteFiles();

}  // namespace compiler
