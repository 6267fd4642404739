#pragma once
// Files beside their page (with the "bundles" setting): a file of the pages
// folder that is no page (an image, a PDF, a data file) is copied to the same
// path below the output folder, by the rules of the includes' copy (one bad
// entry costs that entry only; anything but a regular file is refused, so no
// symbolic link is followed). A draft's files are copied too: they are no
// pages, and only pages are drafts.
//
// An output path has one source. A bundle file is not copied, and the clash
// is an error naming both, when its output path (or a folder above it) is
// taken by an include, by a Markdown page's output ("a/x.md" makes the file
// "a/x.html", so nothing can be copied below "a/x.html/"), or by the sitemap
// or the feed.

#include <atomic>
#include <string>

#include "constants/features.h"

namespace compiler {

struct BuildTally;
class SiteGraph;

// Whether rel (below the pages folder) is a bundle file: the setting is on,
// rel is no page source and a regular file is there.
bool IsBundleFile(const constants::Features& f, const std::string& rel);
// Whether rel (below the output folder) is the sitemap, the feed or the
// search index, as the settings ask for them.
bool IsSiteFile(const constants::Features& f, const std::string& rel);
// What makes the site file rel: "the sitemap", "the feed" or "the search index".
std::string SiteFileProducer(const std::string& rel);
// The source that takes the output path of the bundle file rel: an include
// ("includes/a.png"), a Markdown page ("pages/x.md") or a site file
// ("sitemap.xml"); empty when rel is free.
std::string BundleClash(const constants::Features& f, const std::string& rel);

// A full build's copy of the entry rel below the pages folder (no page) into
// dist, as the walk found it: the folders above it are made, and a clash or a
// failure is reported ("Unable to Copy Bundle Files: ..."). A clash is counted
// as an error in tally, when given; a failure of the output in failures.
void CopyBundleFile(const constants::Features& f, const std::string& rel, const std::string& dist, BuildTally* tally,
                    std::atomic<unsigned>* failures);

// Brings the output at or below the pages path rel up to date with the bundle
// files there: what no source accounts for goes, the bundle files are copied
// over their old copies (each replaced whole). failed, when given, counts
// those the output was at fault for. False when the output there cannot be
// walked: a full build is needed.
bool UpdateBundles(const std::string& rel, const std::string& dist, const SiteGraph& graph,
                   unsigned* failed = nullptr);

}  // namespace compiler
