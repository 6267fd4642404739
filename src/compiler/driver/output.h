#pragma once
// The build's steps on the output folder other than writing pages: its
// safety (which folders are refused, and the locks under which builds take
// turns); for a full build, emptying it and copying the includes into it
// before any page is written; for an incremental one, removing what is gone
// and bringing the includes up to date.

#include <mutex>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/fd.h"
#include "util/fs.h"

namespace compiler {

// Why outDir (empty: DirDist) must not be emptied (it is the workspace, holds it, is the
// filesystem root, or overlaps a source folder or the log folder); empty when
// it is safe.
std::string UnsafeDistReason(const std::string& outDir = {});
// The message that tells why the output folder is refused, as the log and
// standard error show it: "Refusing to build into output folder dist/: " and
// the reason.
std::string RefusedDistMessage(const std::string& reason);

// The lock under which the builds and updates of this process take turns:
// two builds must never empty and fill the output folder at once.
std::mutex& BuildMutex();

// Builds of one workspace by other processes (a second compile, a watch)
// take turns with this one: an exclusive lock on the workspace folder itself,
// held while the output folder is emptied and filled. No file is made for it.
// A folder that cannot be opened or locked leaves the build unguarded.
class WorkspaceLock {
 public:
  // Takes the lock, waiting (and saying so) while another process holds it.
  void Take();

 private:
  util::Fd fd_;  // closing the folder lets the lock go
};

// Empties the output folder DirDist: makes sure it exists, then removes it with
// everything in it. After success the folder is gone.
util::Status ClearDistDir();
// As ClearDistDir, for the output folder dist.
util::Status ClearDistDir(const std::string& dist);
// Empties outDir as ClearDistDir does, the removal of its entries shared by
// threads threads: this one and pool threads.
util::Status ClearOutput(const std::string& outDir, int threads);

// An include that could not be copied: the error, and whether the output was
// at fault (a folder or file of the output folder could not be made or
// written) rather than the include folder (an entry that cannot be read or
// listed, or is refused).
struct CopyFailure {
  util::Status err;
  bool output = false;
  bool skipped = false;  // no regular file: said on standard error already, as a warning
};

struct BuildTally;
// Says on standard error that the source at path was skipped: it is not a
// regular file (a pipe, a socket, a device, a link), so it is neither opened
// to wait on nor copied. Counted as a warning in tally when given.
void WarnSkipped(const std::string& path, BuildTally* tally);

// Copies the tree below DirInclude into DirDist. Folders are made with 0777
// (less the umask); files are created exclusively with 0666 or-ed with the
// source's permission bits. Anything but folders and regular files is refused
// ("CopyFS <path>: invalid argument"). An entry that cannot be copied costs
// that entry only: its failure is kept, in walk order, and the copy goes on
// with the next one. Never leaves a file cut short.
std::vector<CopyFailure> CopyIncludes();
// As CopyIncludes, into the output folder dist.
std::vector<CopyFailure> CopyIncludes(const std::string& dist);
// One entry of such a copy: the entry at path, of the kind a walk found, to
// name below dist (a folder is made, a regular file copied, anything else
// refused, with WarnSkipped counted in tally when given). output tells
// whether a failure was the output's.
util::Status CopyEntry(const std::string& path, const std::string& name, util::EntryKind kind,
                      const std::string& dist, bool& output, BuildTally* tally = nullptr);

class SiteGraph;

// The steps of an incremental update on the output folder dist; rel is a path
// below the pages or includes folder, which is also its output path.

// The permission bits (before the umask) of the page output rel: 0666, or-ed
// with those of an include of the same path, which the full build's copy
// leaves on the file the page is written over.
unsigned PageOutputMode(const std::string& rel);

// No page owns the output path rel any more: an include of that path shows
// through again, or the file goes with the folders left empty above it.
// failed, when given, counts an include that could not be written there.
void RemovePageOutput(const std::string& rel, const std::string& dist, unsigned* failed = nullptr);

// Brings the output at or below the include path rel up to date: what no
// include or page accounts for goes, the includes there are copied over the
// old copies (each one replaced whole), paths the graph's pages own are left
// to them. An include that cannot be copied is reported and costs that entry
// only; failed, when given, counts those the output was at fault for. False
// when the output there cannot be walked: a full build is needed.
bool UpdateIncludes(const std::string& rel, const std::string& dist, const SiteGraph& graph,
                    unsigned* failed = nullptr);

// The steps UpdateIncludes is made of, shared with the bundle files' update
// (bundles.h).
// Removes the output at or below rel that no page, include, bundle file or
// site file accounts for, and the folders that leaves empty; false when the
// output there cannot be walked.
bool DropUnaccounted(const std::string& rel, const std::string& dist, const SiteGraph& graph);
// Copies the regular file src over the output rel, replacing it whole, with
// 0666 or-ed with the source's permission bits; output tells whether a
// failure was the output's.
util::Status ReplaceCopy(const std::string& src, const std::string& rel, const std::string& dist, bool& output);
// Removes the folders of the output at or above rel that no include folder
// accounts for and that are empty, deepest first.
void PruneFolders(std::string rel, const std::string& dist);

}  // namespace compiler
