#include "compiler/driver/bundles.h"

#include "compiler/driver/incremental.h"
#include "compiler/driver/output.h"
#include "compiler/driver/output_plan.h"
#include "compiler/markup/diagnostics.h"
#include "compiler/markup/sources.h"
#include "compiler/site/search_index.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/path.h"

namespace compiler {

namespace {

constexpr const char* kCopyFailed = "Unable to Copy Bundle Files";

// The source that takes a bundle file's output path, and the output path it
// makes there (the bundle file's own, or a folder above it).
struct Clash {
  std::string source, output;
};

Clash clashOf(const Features& f, const std::string& rel) {
  // An include of the same path (a folder of it is copied too), or a site file.
  if (util::EntryKind k = util::KindAt(IncludeFile(rel)); k == util::EntryKind::Regular || k == util::EntryKind::Dir)
    return {IncludeFile(rel), rel};
  if (IsSiteFile(f, rel)) return {SiteFileProducer(rel), rel};
  // A file made where a folder above it would have to be.
  for (std::string up = util::ParentOf(rel); !up.empty(); up = util::ParentOf(up)) {
    if (util::KindAt(IncludeFile(up)) == util::EntryKind::Regular) return {IncludeFile(up), up};
    if (f.SiteMarkdown && up.ends_with(".html")) {
      std::string md = up.substr(0, up.size() - 5) + ".md";
      if (util::KindAt(PageFile(md)) == util::EntryKind::Regular) return {PageFile(md), up};
    }
  }
  return {};
}

// Reports the clash of the bundle file rel, if any: true when it is not to be
// copied.
bool reportClash(const Features& f, const std::string& rel, BuildTally* tally) {
  Clash c = clashOf(f, rel);
  if (c.source.empty()) return false;
  Diagnostic d;
  d.file = PageFile(rel);
  d.message = c.source + (c.output == rel ? " makes the same output file, " : " makes the output file ") +
              constants::DirDist + c.output;
  if (c.output != rel) d.message += ", a folder of " + constants::DirDist + rel;
  d.message += ": " + d.file + " is not copied";
  Report(d, tally);
  return true;
}

void logFailure(const util::Status& e, bool output, unsigned* failed) {
  logger::ErrorErr(kCopyFailed, e);
  if (output && failed) ++*failed;
}

// Copies the bundle file rel over its old copy in dist, unless it clashes.
void replaceBundle(const Features& f, const std::string& rel, util::EntryKind kind, const std::string& dist,
                   const SiteGraph& graph, unsigned* failed) {
  if (IsPageSource(f, rel) || reportClash(f, rel, nullptr)) return;
  // What the build makes itself wins the path (output_plan.h).
  if (std::string by = graph.GeneratedBelow(rel); !by.empty()) {
    Diagnostic d;
    d.file = PageFile(rel);
    d.message = graph.PageOwns(rel) || graph.Planned().Producer(rel).empty()
                    ? d.file + " makes the file " + constants::DirDist + rel + " where " + by +
                          " needs a folder: " + d.file + " is not written"
                    : ClashError(by, d.file, rel, d.file).message;
    Report(d, nullptr);
    if (util::KindAt(dist + rel) == util::EntryKind::Regular && !graph.Owns(rel)) ::unlink((dist + rel).c_str());
    return;
  }
  bool output = false;
  util::Status e = kind == util::EntryKind::Regular ? ReplaceCopy(PageFile(rel), rel, dist, output)
                                                   : util::Status::Op("CopyFS", rel, "invalid argument");
  if (!e.ok()) logFailure(e, output, failed);
}

}  // namespace

bool IsBundleFile(const Features& f, const std::string& rel) {
  return f.SiteBundles && !IsPageSource(f, rel) && util::KindAt(PageFile(rel)) == util::EntryKind::Regular;
}

bool IsSiteFile(const Features& f, const std::string& rel) {
  return (f.SiteSitemap && rel == "sitemap.xml") || (!f.SiteFeedFolder.empty() && rel == "feed.xml") ||
         (f.SiteSearch && rel == kSearchIndexFile);
}

std::string SiteFileProducer(const std::string& rel) {
  return rel == "sitemap.xml" ? "the sitemap" : rel == "feed.xml" ? "the feed" : "the search index";
}

std::string BundleClash(const Features& f, const std::string& rel) { return clashOf(f, rel).source; }

void CopyBundleFile(const Features& f, const std::string& rel, const std::string& dist, BuildTally* tally,
                    std::atomic<unsigned>* failures) {
  if (reportClash(f, rel, tally)) return;
  std::string src = PageFile(rel);
  util::EntryKind kind = util::KindAt(src);
  util::Status e;
  bool output = true;
  // A file refused makes no folder for itself; the output folder itself may
  // not be there yet either.
  if (kind == util::EntryKind::Regular) e = util::MakeDirMode(util::JoinPath(dist, util::ParentOf(rel)), 0777);
  if (e.ok()) e = CopyEntry(src, rel, kind == util::EntryKind::Dir ? util::EntryKind::Other : kind, dist, output, tally);
  if (!e.ok()) {
    // A pipe or device was warned of where it was met; the log keeps its line.
    if (kind != util::EntryKind::Regular && kind != util::EntryKind::Dir)
      logger::LogShown(logger::LevelError, logger::Format("%s: %v", {kCopyFailed, e}), 0);
    else
      logger::ErrorErr(kCopyFailed, e);
    if (output && failures) ++*failures;
  }
}

bool UpdateBundles(const std::string& rel, const std::string& dist, const SiteGraph& graph, unsigned* failed) {
  const Features& f = graph.features;
  util::EntryKind kind = util::KindAt(PageFile(rel));
  // A page's own path is the pages' business, unless a folder is or was there.
  if (IsPageSource(f, rel) && kind != util::EntryKind::Dir && util::KindAt(dist + rel) != util::EntryKind::Dir)
    return true;
  if (!DropUnaccounted(rel, dist, graph)) return false;
  if (kind == util::EntryKind::Dir) {
    (void)util::Walk(PageFile(rel), [&](const std::string&, const std::string& r, util::EntryKind k,
                                  const util::Status& e) -> util::Status {
      if (!e.ok()) logFailure(e, false, failed);
      else if (k != util::EntryKind::Dir) replaceBundle(f, util::JoinRel(rel, r), k, dist, graph, failed);
      return {};
    });
  } else if (kind != util::EntryKind::None) {
    replaceBundle(f, rel, kind, dist, graph, failed);
  }
  PruneFolders(rel, dist);
  return true;
}

}  // namespace compiler
