/*
 * Sorts page paths by their ending and derives output names, treating a .md and an .html source
 * with the same stem as rivals for one output. The ending tests are case-sensitive, and only
 * ClashingSource looks at the disk.
 */
#include "compiler/sources.h"

#include <sys/stat.h>

#include "constants/constants.h"
#include "logger/logger.h"

namespace compiler {

bool IsMarkdownSource(std::string_view path) { return constants::SiteMarkdown && path.ends_with(".md"); }

bool IsPageSource(std::string_view path) { return path.ends_with(".html") || IsMarkdownSource(path); }

std::string OutputName(std::string_view path) {
  if (IsMarkdownSource(path)) return std::string(path.substr(0, path.size() - 3)) + ".html";
  return std::string(path);
}

std::string ClashingSource(std::string_view path) {
  if (!IsMarkdownSource(path)) return {};
  std::string html = OutputName(path);
  // A link there is refused as a page, and leaves the Markdown page unclashed.
  struct stat st;
  // lstat examines the entry itself, so a link shows up as a link; a failed call or a folder also
  // counts as no clash.
  if (::lstat(html.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return {};
  return html;
}

std::string SourceTwin(std::string_view path) {
  if (!constants::SiteMarkdown) return {};
  if (path.ends_with(".md")) return OutputName(path);
  if (path.ends_with(".html")) return std::string(path.substr(0, path.size() - 5)) + ".md";
  return {};
}

void LogClash(const std::string& path, const std::string& other) {
  // The pages prefix is dropped only at the start, so the message names the output relative to
  // DirDist.
  std::string rel = OutputName(path);
  if (rel.starts_with(constants::DirPages)) rel.erase(0, constants::DirPages.size());
  logger::Errorf("Unable to Compile: %s and %s both make %s%s; %s is not built", other, path, constants::DirDist,
                 rel, path);
}

}  // namespace compiler
