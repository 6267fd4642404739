#pragma once
// The build's steps on the output folder other than writing pages: for a full
// build, emptying it and copying the includes into it before any page is
// written; for an incremental one, removing what is gone and bringing the
// includes up to date.

#include <string>
#include <vector>

#include "util/error.h"

namespace compiler {

// Empties the output folder DirDist: makes sure it exists, then removes it with
// everything in it. After success the folder is gone.
util::Error ClearDistDir();
// As ClearDistDir, for the output folder dist.
util::Error ClearDistDir(const std::string& dist);

// An include that could not be copied: the error, and whether the output was
// at fault (a folder or file of the output folder could not be made or
// written) rather than the include folder (an entry that cannot be read or
// listed, or is refused).
struct CopyFailure {
  util::Error err;
  bool output = false;
};

// Copies the tree below DirInclude into DirDist. Folders are made with 0777
// (less the umask); files are created exclusively with 0666 or-ed with the
// source's permission bits. Anything but folders and regular files is refused
// ("CopyFS <path>: invalid argument"). An entry that cannot be copied costs
// that entry only: its failure is kept, in walk order, and the copy goes on
// with the next one. Never leaves a file cut short.
std::vector<CopyFailure> CopyIncludes();
// As CopyIncludes, into the output folder dist.
std::vector<CopyFailure> CopyIncludes(const std::string& dist);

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

}  // namespace compiler
