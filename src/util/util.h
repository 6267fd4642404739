#pragma once
// File-system helpers of the build: making folders, emptying the output folder
// and copying the includes.

#include <functional>
#include <string>

#include "util/error.h"

namespace util {

// Creates dir and any missing parents with permission bits 0755. An existing
// folder is no error; an existing file of that name is.
Error MakeDir(const std::string& dir);
// As MakeDir, with the given permission bits (before the umask).
Error MakeDirMode(const std::string& dir, unsigned mode);

// Reads the whole regular file at path into out. A missing file, a folder,
// anything else that is not a regular file (a pipe, a device) or a read
// failure gives an error naming the path.
Error ReadFile(const std::string& path, std::string& out);

// What a walk found at a path, without following symbolic links.
enum class EntryKind { Dir, Regular, Other, None };

// Called for every entry of a walk. path is the root joined with rel by one "/"
// (none added when the root already ends with one); rel is "" for the root.
// err is set, and kind None, when the entry could not be reached or a folder
// could not be listed. A returned error ends the walk and is Walk's result.
using WalkFunc = std::function<Error(const std::string& path, const std::string& rel, EntryKind kind,
                                     const Error& err)>;

// Walks root depth first: a folder first, then its entries in byte order of
// their names, each sub-folder's contents right after it. Iterative, so any
// depth of folders is fine.
Error Walk(const std::string& root, const WalkFunc& visit);

// Empties the output folder (DirDist when dist is empty): makes sure it exists,
// then removes it with everything in it. After success the folder is gone.
Error ClearDistDir(const std::string& dist = {});

// Copies the tree below DirInclude into dist (DirDist when empty). Folders are made with 0777
// (less the umask); files are created exclusively with 0666 or-ed with the
// source's permission bits. Anything but folders and regular files is refused
// ("CopyFS <path>: invalid argument"). Returns the first error; what was copied
// before it stays.
Error CopyIncludes(const std::string& dist = {});

}  // namespace util
