#include "compiler/sources.h"

#include "constants/constants.h"

namespace compiler {

bool IsMarkdownSource(std::string_view path) { return constants::SiteMarkdown && path.ends_with(".md"); }

bool IsPageSource(std::string_view path) { return path.ends_with(".html") || IsMarkdownSource(path); }

std::string OutputName(std::string_view path) {
  if (IsMarkdownSource(path)) return std::string(path.substr(0, path.size() - 3)) + ".html";
  return std::string(path);
}

}  // namespace compiler
