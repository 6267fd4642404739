#include "compiler/driver/output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "compiler/driver/bundles.h"
#include "compiler/driver/incremental.h"
#include "compiler/driver/staging.h"
#include "compiler/markup/diagnostics.h"
#include "compiler/markup/sources.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/quote.h"
#include "util/parallel_for.h"

namespace compiler {

std::string RefusedDistMessage(const std::string& reason) {
  return "Refusing to build into output folder " + util::QuoteControl(constants::DirDist) + ": " + reason;
}

std::string UnsafeDistReason(const std::string& outDir) {
  std::string dist = util::ResolvedPath(outDir.empty() ? constants::DirDist : outDir);
  if (dist == "/") return "it is the filesystem root";
  std::string work = util::ResolvedPath(".");
  if (dist == work) return "it is the workspace";
  if (util::IsWithin(work, dist)) return "it contains the workspace";
  const std::pair<const char*, const std::string*> others[] = {
      {"pages folder", &constants::DirPages},     {"templates folder", &constants::DirTemplates},
      {"widgets folder", &constants::DirWidgets}, {"include folder", &constants::DirInclude},
      {"log folder", &constants::DirLogs},
  };
  for (const auto& [what, dir] : others) {
    std::string o = util::ResolvedPath(*dir);
    if (util::IsWithin(dist, o) || util::IsWithin(o, dist)) return std::string("it overlaps the ") + what + " " + util::QuoteControl(*dir);
  }
  // The staging folder beside it and the old sites moved out of it are
  // emptied by every build: no source may be one of them or lie in one.
  std::string why;
  std::string staging = StagingFolder(outDir.empty() ? constants::DirDist : outDir, why);
  if (staging.empty()) return {};
  std::string s = util::ResolvedPath(staging);
  for (const auto& [what, dir] : others) {
    std::string o = util::ResolvedPath(*dir);
    if (util::IsWithin(o, s) || o.starts_with(s + ".old.") || util::IsWithin(s, o))
      return std::string("its staging folder ") + util::QuoteControl(staging) + " overlaps the " + what + " " +
             util::QuoteControl(*dir);
  }
  return {};
}

std::mutex& BuildMutex() {
  static std::mutex mu;
  return mu;
}

void WorkspaceLock::Take() {
  fd_.Reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.Valid()) return;
  if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) {
    logger::Info("Waiting for another build of this workspace to end...");
    while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

util::Status ClearOutput(const std::string& outDir, int threads) {
  std::vector<std::string> entries;
  if (threads > 1 && util::MakeDir(outDir).ok()) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(outDir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      entries.push_back(it->path().string());
  }
  if (entries.size() > 1) {
    // One entry at a time: each thread empties a folder of its own, where the
    // removals do not wait for each other.
    util::ParallelFor(entries.size(), {.threads = threads}, [&](size_t i) { (void)util::RemoveTree(entries[i]); });
  }
  // What is left, and the folder itself; a failure above fails here again
  // and is reported as a removal of the folder.
  return ClearDistDir(outDir);
}

util::Status ClearDistDir() { return ClearDistDir(constants::DirDist); }

util::Status ClearDistDir(const std::string& dist) {
  if (util::Status e = util::MakeDir(dist); !e.ok()) return e;
  std::error_code ec;
  if (std::filesystem::is_symlink(util::TrimTrailingSlashes(dist), ec)) {
    // The link stays, and the folder it points to is emptied.
    for (auto it = std::filesystem::directory_iterator(dist, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      if (util::Status e = util::RemoveTree(it->path().string()); !e.ok()) return e;
    }
    if (ec) return util::Status::Op("remove", dist, ec);
    return {};
  }
  return util::RemoveTree(dist);
}

std::vector<CopyFailure> CopyIncludes() { return CopyIncludes(constants::DirDist); }

std::vector<CopyFailure> CopyIncludes(const std::string& dist) {
  std::vector<CopyFailure> failed;
  (void)util::Walk(constants::DirInclude, [&](const std::string& path, const std::string& rel, util::EntryKind kind,
                                        const util::Status& err) -> util::Status {
    // An entry that cannot be copied costs that entry only (a folder that
    // cannot be listed, its contents).
    if (!err.ok()) {
      failed.push_back({err, false});
      return {};
    }
    bool output = false;
    if (util::Status e = CopyEntry(path, rel.empty() ? "." : rel, kind, dist, output); !e.ok())
      failed.push_back({std::move(e), output, kind != util::EntryKind::Dir && kind != util::EntryKind::Regular});
    return {};
  });
  return failed;
}

namespace {

// The source folder of path, which ends with the name below it.
std::string rootOf(const std::string& path, const std::string& name) {
  return path.substr(0, path.size() - std::min(path.size(), name.size()));
}

}  // namespace

void WarnSkipped(const std::string& path, BuildTally* tally) {
  Diagnostic d;
  d.severity = Severity::Warning;
  d.file = path;
  d.message = "not a regular file, skipped";
  if (tally) tally->warnings.fetch_add(1);
  (void)util::WriteAll(2, d.Text() + "\n", "stderr");
}

util::Status CopyEntry(const std::string& path, const std::string& name, util::EntryKind kind,
                      const std::string& dist, bool& output, BuildTally* tally) {
  std::string target = util::JoinPath(dist, name);
  output = true;
  if (kind == util::EntryKind::Dir) return util::MakeDirMode(target, 0777);
  output = false;
  if (kind != util::EntryKind::Regular) {
    WarnSkipped(path, tally);
    return util::Status::Op("CopyFS", name, "invalid argument");
  }
  bool fromSource = false;
  // Read as every source is, so that a link swapped in is not followed.
  util::Status e = path.ends_with(name) ? util::CopyFileBelow(rootOf(path, name), name, target, &fromSource)
                                       : util::CopyFile(path, target, &fromSource);
  output = !fromSource;
  return e;
}

namespace {

void copyIncludeLogged(const std::string& rel, const std::string& dist, unsigned* failed) {
  bool output = false;
  if (util::Status e = ReplaceCopy(IncludeFile(rel), rel, dist, output); !e.ok()) {
    logger::ErrorErr("Unable to Copy Includes: ", e);
    if (output && failed) ++*failed;
  }
}

bool isInclude(const std::string& rel) {
  return util::KindAt(IncludeFile(rel)) == util::EntryKind::Regular;
}

// What a full build puts at the output path rel: a page's output, an include,
// a site file, or a bundle file that nothing else takes the path of.
bool accounted(const std::string& rel, const SiteGraph& graph) {
  return graph.Owns(rel) || isInclude(rel) || IsSiteFile(graph.features, rel) ||
         (IsBundleFile(graph.features, rel) && BundleClash(graph.features, rel).empty());
}

}  // namespace

void PruneFolders(std::string rel, const std::string& dist) {
  for (; !rel.empty(); rel = util::ParentOf(rel)) {
    if (util::KindAt(IncludeFile(rel)) == util::EntryKind::Dir) return;
    // A folder already gone may leave its parent empty.
    if (::rmdir((dist + rel).c_str()) != 0 && errno != ENOENT) return;
  }
}

util::Status ReplaceCopy(const std::string& src, const std::string& rel, const std::string& dist, bool& output) {
  output = false;
  if (util::KindAt(src) != util::EntryKind::Regular) return util::Status::Op("CopyFS", rel, "invalid argument");
  util::Fd file;
  struct stat st;
  if (util::Status e = util::OpenBelow(rootOf(src, rel), rel, file, st); !e.ok()) return e;
  unsigned mode = st.st_mode & 07777;
  std::string data;
  if (util::Status e = util::ReadRest(file.Get(), src, data); !e.ok()) return e;
  output = true;
  std::string dir = util::ParentOf(rel);
  if (!dir.empty()) {
    if (util::Status e = util::MakeDirMode(dist + dir, 0777); !e.ok()) return e;
  }
  return util::ReplaceFile(dist + rel, data, 0666 | (mode & 0777));
}

bool DropUnaccounted(const std::string& rel, const std::string& dist, const SiteGraph& graph) {
  std::string out = dist + rel;
  util::EntryKind outKind = util::KindAt(out);
  if (outKind == util::EntryKind::Dir) {
    std::vector<std::string> dirs;
    util::Status err = util::Walk(out, [&](const std::string& path, const std::string& r, util::EntryKind k,
                                          const util::Status& e) -> util::Status {
      if (!e.ok()) return e;
      std::string full = util::JoinRel(rel, r);
      if (k == util::EntryKind::Dir) dirs.push_back(full);
      else if (!accounted(full, graph)) ::unlink(path.c_str());
      return {};
    });
    if (!err.ok()) return false;
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
      if (!it->empty() && util::KindAt(constants::DirInclude + *it) != util::EntryKind::Dir)
        ::rmdir((dist + *it).c_str());
  } else if (outKind != util::EntryKind::None && !accounted(rel, graph)) {
    ::unlink(out.c_str());
  }
  return true;
}

unsigned PageOutputMode(const std::string& rel) {
  unsigned mode = 0;
  if (util::KindAt(IncludeFile(rel), &mode) == util::EntryKind::Regular) return 0666 | (mode & 0777);
  return 0666;
}

void RemovePageOutput(const std::string& rel, const std::string& dist, unsigned* failed) {
  if (isInclude(rel)) {
    copyIncludeLogged(rel, dist, failed);
    return;
  }
  if (util::KindAt(dist + rel) == util::EntryKind::Dir) return;
  ::unlink((dist + rel).c_str());
  PruneFolders(util::ParentOf(rel), dist);
}

bool UpdateIncludes(const std::string& rel, const std::string& dist, const SiteGraph& graph, unsigned* failed) {
  // First drop what no source accounts for any more at or below rel.
  if (!DropUnaccounted(rel, dist, graph)) return false;
  // Then copy what the include folder holds at or below rel; an entry that
  // cannot be copied costs that entry only, as in a full build.
  auto refuse = [](const std::string& r) {
    logger::ErrorErr("Unable to Copy Includes: ", util::Status::Op("CopyFS", r, "invalid argument"));
  };
  util::EntryKind kind = util::KindAt(IncludeFile(rel));
  if (kind == util::EntryKind::Other) {
    refuse(rel);
  } else if (kind == util::EntryKind::Regular) {
    // The sitemap and the feed win their paths (output_plan.h).
    if (!graph.Owns(rel) && !IsSiteFile(graph.features, rel) && !graph.Blocked(rel))
      copyIncludeLogged(rel, dist, failed);
  } else if (kind == util::EntryKind::Dir) {
    (void)util::Walk(IncludeFile(rel), [&](const std::string&, const std::string& r, util::EntryKind k,
                                                const util::Status& e) -> util::Status {
      std::string full = util::JoinRel(rel, r);
      util::Status made;
      if (!e.ok()) logger::ErrorErr("Unable to Copy Includes: ", e);
      else if (k == util::EntryKind::Dir) made = util::MakeDirMode(dist + (full.empty() ? "." : full), 0777);
      else if (k != util::EntryKind::Regular) refuse(full);
      else if (!graph.Owns(full) && !IsSiteFile(graph.features, full) && !graph.Blocked(full))
        copyIncludeLogged(full, dist, failed);
      if (!made.ok()) {
        logger::ErrorErr("Unable to Copy Includes: ", made);
        if (failed) ++*failed;
      }
      return {};
    });
  } else {
    PruneFolders(rel, dist);
  }
  return true;
}

}  // namespace compiler
