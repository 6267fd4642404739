/*
 * Paths are cut and compared as plain text on "/". NormalPath and ResolvedPath both finish in
 * TrimTrailingSlashes, which gives the form that IsWithin compares byte for byte. Below then cuts
 * by length alone, so it relies on IsWithin having held for the same pair.
 */
#include "util/path.h"

#include <filesystem>
#include <system_error>

namespace util {

std::string TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string AsFolder(std::string path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

std::string NormalPath(const std::string& path) {
  std::string s = TrimTrailingSlashes(std::filesystem::path(path).lexically_normal().string());
  // Only empty input leaves s empty here; "a/.." already normalises to ".".
  return s.empty() ? "." : s;
}

std::string ResolvedPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(path.empty() ? "." : path, ec);
  std::filesystem::path c = std::filesystem::weakly_canonical(a, ec);
  // On an error the links stay unresolved, and the path is tidied as text so that the caller still
  // gets one.
  if (ec) c = a.lexically_normal();
  return TrimTrailingSlashes(c.string());
}

bool IsWithin(std::string_view path, std::string_view root) {
  if (root == ".") return path.empty() || path[0] != '/';
  if (root == "/") return !path.empty() && path[0] == '/';
  // The byte after the prefix must be "/": under root "a/b", "a/b/c" matches but "a/bc" does not.
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

std::string Below(std::string_view path, std::string_view root) {
  if (root == ".") return path == "." ? std::string() : std::string(path);
  if (root == "/") return std::string(path.substr(1));
  // The extra 1 skips the separator: "a/b/c" below "a/b" is cut at 4, leaving "c".
  return path.size() <= root.size() ? std::string() : std::string(path.substr(root.size() + 1));
}

std::string ParentOf(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

std::string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string JoinRel(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out.append(a).append("/").append(b);
  return out;
}

}  // namespace util
