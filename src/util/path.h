#pragma once
// Paths as text: trimming, normalising, containment and the parts of a
// relative path. Only ResolvedPath looks at the file system.

#include <string>
#include <string_view>

namespace util {

// path without its trailing separators; "/" stays "/".
std::string TrimTrailingSlashes(std::string path);

// A folder setting as the rest of the program joins it: with one trailing
// separator added when it has none ("public" -> "public/"); "" stays "".
std::string AsFolder(std::string path);

// The path with "." and ".." resolved and repeated or trailing separators
// dropped, lexically ("pages/" -> "pages", "" -> ".").
std::string NormalPath(const std::string& path);

// The absolute path (of "." when path is empty) with the symbolic links of its
// existing part resolved, without a trailing separator.
std::string ResolvedPath(const std::string& path);

// True when path is root or lies below it, both normalised alike. The root
// "/" holds every absolute path, the root "." every relative one.
bool IsWithin(std::string_view path, std::string_view root);

// The part of path below root, for a path IsWithin root ("" for root itself).
std::string Below(std::string_view path, std::string_view root);

// The folder part of a relative path ("" when it has none).
std::string ParentOf(std::string_view rel);

// The folder part of path with its "/" ("a/b.html" gives "a/"; "" when it
// has none).
std::string FolderOf(std::string_view path);
// The last part of path, after its last "/" (all of it when it has none).
std::string BaseName(std::string_view path);

// a and b joined by one "/"; either alone when the other is empty.
std::string JoinRel(std::string_view a, std::string_view b);

}  // namespace util
