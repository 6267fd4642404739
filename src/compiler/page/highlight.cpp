#include "compiler/page/highlight.h"

#include <algorithm>

#include "util/strings.h"

namespace compiler {

namespace {

// Where the first (or, with last, the last) tag opening with tag starts in
// text, matched without regard to case; npos when absent.
size_t findTag(std::string_view text, std::string_view tag, bool last) {
  size_t found = std::string_view::npos;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (!util::StartsWithFoldASCII(text.substr(at), tag)) continue;
    // "</head" ends the tag's name only before ">", a blank or "/".
    size_t end = at + tag.size();
    if (end < text.size() && std::string_view(">/ \t\r\n\f").find(text[end]) == std::string_view::npos) continue;
    found = at;
    if (!last) break;
  }
  return found;
}

}  // namespace

std::string HighlighterTags(std::string_view outputName) {
  // Addressed from the page's folder, so that the site works from any
  // folder it is put in and from the file system.
  std::string up;
  for (size_t n = static_cast<size_t>(std::count(outputName.begin(), outputName.end(), '/')); n > 0; --n) up += "../";
  std::string tags = "<link rel=\"stylesheet\" href=\"";
  tags += up;
  tags += kHighlightStylesheet;
  tags += "\">\n<script defer src=\"";
  tags += up;
  tags += kHighlightScript;
  tags += "\"></script>\n";
  return tags;
}

void AddHighlighter(std::string& page, std::string_view outputName) {
  size_t at = findTag(page, "</head", false);
  if (at == std::string::npos) at = findTag(page, "</body", true);
  if (at == std::string::npos) at = page.size();
  page.insert(at, HighlighterTags(outputName));
}

}  // namespace compiler
