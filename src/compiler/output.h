#pragma once
// The build's steps on the output folder before any page is written: emptying
// it and copying the includes into it.

#include <string>

#include "util/error.h"

namespace compiler {

// Empties the output folder DirDist: makes sure it exists, then removes it with
// everything in it. After success the folder is gone.
util::Error ClearDistDir();
// As ClearDistDir, for the output folder dist.
util::Error ClearDistDir(const std::string& dist);

// Copies the tree below DirInclude into DirDist. Folders are made with 0777
// (less the umask); files are created exclusively with 0666 or-ed with the
// source's permission bits. Anything but folders and regular files is refused
// ("CopyFS <path>: invalid argument"). Returns the first error; what was copied
// before it stays, but never a file cut short.
util::Error CopyIncludes();
// As CopyIncludes, into the output folder dist.
util::Error CopyIncludes(const std::string& dist);

}  // namespace compiler
