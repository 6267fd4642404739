#pragma once
// The plan of the outputs the build makes itself: the term pages, their
// parts and feeds and the taxonomies' indexes, worked out from the site index before
// anything is written, beside the paths the other producers take. Every
// clash of two producers of one output path is decided here, once, by one
// order of precedence (first wins):
//
//   1. a page of the pages folder (its own output, then its parts);
//   2. a taxonomy's index (<taxonomy>/index.html);
//   3. a term page, then its parts (<taxonomy>/<slug>.html, .../page/<n>.html),
//      then its feed (<taxonomy>/<slug>.xml);
//   4. the sitemap, the feed and the search index;
//   5. an include;
//   6. a bundle file;
//   7. a picture's resized copy (compiler/page/pictures.h): its paths are
//      known only as the pages that show it are rendered, so each is claimed
//      then, yielding to an include or a bundle file there.
//
// Each clash is an error naming both sources, reported once. Taxonomy names
// that fold to one folder are decided when the taxonomies are collected
// (taxonomy.h): the first key in the map's order keeps the folder.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "constants/features.h"

namespace compiler {

struct Diagnostic;
class SiteIndex;
struct Taxonomy;

class OutputPlan {
 public:
  // Plans the outputs of taxonomies; each clash is added to problems.
  static OutputPlan OfTerms(const std::vector<Taxonomy>& taxonomies, const SiteIndex& index,
                            std::vector<Diagnostic>& problems);

  // The clashes of the sitemap, the feed and the search index, as the settings ask for them,
  // with includes of their paths (bundle files: bundles.h), added to problems.
  static void SiteFileClashes(const constants::Features& f, std::vector<Diagnostic>& problems);

  // The outputs planned but not written: a producer first in the order
  // takes their paths.
  const std::set<std::string>& Skipped() const { return skipped_; }
  // Includes that are files where generated outputs need a folder
  // ("tags/go" for "tags/go/page/2.html"): copied already, they are removed
  // from the output before the term pages are written.
  const std::set<std::string>& Blockers() const { return blockers_; }
  // What makes the generated output out ("the term page of \"go\" (taxonomy
  // \"tags\", template \"tag\")"); empty when the build makes nothing there.
  std::string Producer(const std::string& out) const;
  // The generated output at rel, or below it when rel must be a folder for
  // one: what a bundle file of that path clashes with; empty when none.
  std::string Below(const std::string& rel) const;
  // Every generated output written, with its producer: an incremental
  // update writes, keeps and removes what two plans differ in.
  const std::map<std::string, std::string>& Made() const { return made_; }

 private:
  std::map<std::string, std::string> made_;  // output written -> its producer
  std::set<std::string> skipped_;
  std::set<std::string> blockers_;
};

// The error of a clash at out (below the output folder), placed at file:
// winner and loser, each a source file ("pages/tags/go.html") or a
// producer's description, and what becomes of the loser.
Diagnostic ClashError(const std::string& winner, const std::string& loser, const std::string& out,
                      const std::string& file, const char* fate = "is not written");

}  // namespace compiler
