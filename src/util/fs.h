#pragma once
// The file-system operations shared across tamblo: reading and writing whole
// files, copying one, making folders, joining paths and walking a tree. Every
// failure comes back as a Status of the shape "op path: cause". Units with a
// need of their own (the workspace lock, the server's open files, the
// notifier) call the system themselves, with util::Fd (fd.h) owning the
// descriptors they open. Every read of a source file goes through OpenBelow
// (fs_read.cpp).

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"
#include "util/fd.h"

namespace util {

// dir and name joined by one "/"; none is added when dir is empty or already
// ends with one.
std::string JoinPath(std::string_view dir, std::string_view name);

// Creates dir and any missing parents with permission bits 0755. An existing
// folder is no error; an existing file of that name is.
Status MakeDir(const std::string& dir);
// As MakeDir, with the given permission bits (before the umask).
Status MakeDirMode(const std::string& dir, unsigned mode);

// Reads the whole regular file at path into out. A missing file, a folder,
// anything else that is not a regular file (a pipe, a device) or a read
// failure gives an error naming the path.
Status ReadFile(const std::string& path, std::string& out);

// True when name, a path given in a source, names something below the folder
// it is looked up in: relative, not empty, with no "..", "." or empty part
// and no NUL byte.
bool StaysBelow(std::string_view name);

// As ReadFile for the file rel below the folder root, following no symbolic
// link below root (root itself may be one): a link at rel or at a folder on
// the way is refused with "open <path>: a symbolic link, not followed", and a
// rel that does not stay below root (StaysBelow) with "open <path>: outside
// <root>". So no file outside the root's tree is ever read.
Status ReadFileBelow(const std::string& root, const std::string& rel, std::string& out);
// Whether e is ReadFileBelow's refusal of a symbolic link.
bool IsLinkRefused(const Status& e);
// Whether e is the refusal of something that is not a regular file (a pipe,
// a socket, a device), which is never opened for waiting nor read.
bool IsNotRegular(const Status& e);

// Opens the regular file rel below the folder root for reading, with the
// guarantee and errors of ReadFileBelow, and gives its status in st. In one
// system call where the kernel has openat2 (its RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS), else a part at a time, each refusing a link. The
// kind is decided on the open descriptor: a pipe, socket or device is opened
// without waiting and refused with "read <path>: not a regular file", a folder
// with "read <path>: Is a directory".
Status OpenBelow(const std::string& root, const std::string& rel, Fd& file, struct stat& st);
// OpenBelow for path, the file root + rel; a path not below root is opened
// below its own folder.
Status OpenSourceFile(const std::string& root, const std::string& path, Fd& file, struct stat& st);
// ReadFileBelow for path, opened as OpenSourceFile opens it.
Status ReadSourceFile(const std::string& root, const std::string& path, std::string& out);
// Reads the rest of the open fd, which names path, onto the end of out.
Status ReadRest(int fd, const std::string& path, std::string& out);
// For tests: with false, OpenBelow walks a part at a time as on a kernel
// without openat2.
void UseOpenat2ForTest(bool on);

// Writes all of data to fd, going on after short writes and interruptions.
// A failure gives "write path: cause"; path only names the file.
Status WriteAll(int fd, std::string_view data, std::string_view path);

// How WriteFile treats a file that already exists at the path.
enum class Existing { Truncate, Fail };

// Writes data as the whole file at path, created with the permission bits mode
// (before the umask). With Existing::Fail the file must not exist yet. A
// failed write or close removes the file again, so no file cut short is left
// behind; the error names the step ("open", "write", "close") and the path.
Status WriteFile(const std::string& path, std::string_view data, unsigned mode,
                Existing existing = Existing::Truncate);

// Writes data to a new file beside path and renames it over path, so that a
// reader sees the old file or the new one, never a part of it. On failure the
// temporary file is removed and path is left as it was.
Status ReplaceFile(const std::string& path, std::string_view data, unsigned mode);

// Copies the regular file src to target, which must not exist yet; target gets
// the permission bits 0666 or-ed with the source's. A failed read or write
// gives "Copy target: cause" and removes the target again. sourceFault, when
// given, tells whether the failure was the source's (it could not be opened
// or read) rather than the target's.
// Only the stretches that hold data are copied: a hole in the source stays a
// hole. src is opened without following a link at its last part.
Status CopyFile(const std::string& src, const std::string& target, bool* sourceFault = nullptr);
// As CopyFile for a source file, the file rel below root read as OpenBelow
// opens it.
Status CopyFileBelow(const std::string& root, const std::string& rel, const std::string& target,
                    bool* sourceFault = nullptr);

// What a walk found at a path, without following symbolic links.
enum class EntryKind { Dir, Regular, Other, None };

// What is at path, without following a symbolic link; None when nothing is
// there or it cannot be examined. mode, when given, receives the permission
// bits of what is there.
EntryKind KindAt(const std::string& path, unsigned* mode = nullptr);
// Whether path names a regular file, following a symbolic link.
bool IsRegular(const std::string& path);
// Removes path with everything below it; nothing there is no error. The
// first failure, as "remove <path>: cause".
Status RemoveTree(const std::string& path);

// Called for every entry of a walk. path is the root joined with rel by one "/"
// (none added when the root already ends with one); rel is "" for the root.
// err is set, and kind None, when the entry could not be reached or a folder
// could not be listed. A returned error ends the walk and is Walk's result.
using WalkFunc = std::function<Status(const std::string& path, const std::string& rel, EntryKind kind,
                                     const Status& err)>;

// The entry names of the folder at path in byte order, with their kinds when
// the folder listing tells them (None otherwise).
Status ListDir(const std::string& path, std::vector<std::pair<std::string, EntryKind>>& out);

// Walks root depth first: a folder first, then its entries in byte order of
// their names, each sub-folder's contents right after it. Iterative, so any
// depth of folders is fine.
Status Walk(const std::string& root, const WalkFunc& visit);

}  // namespace util
