#pragma once
// The new command: writes one new page below the pages folder, from the
// archetype of its folder or from a built-in one.

#include <string>

#include "util/result.h"

namespace install {

struct NewPageResult {
  std::string path;  // the page written, as in "pages/blog/my-post.md"
  util::Status err;   // why no page was written
};

// Writes the page rel (relative to DirPages, as in "blog/my-post.md"). Its
// text is archetypes/<folder>.md (or .html, after the page's own extension)
// when that file exists, with "[NEW_TITLE]" and "[NEW_DATE]" replaced by the
// title and date; else a built-in header: a title made from the file name,
// the date and a draft mark. date is "YYYY-MM-DD". An existing file is never
// overwritten; a name that leaves the pages folder, or that is not a page
// (.md or .html), is refused.
NewPageResult NewPage(const std::string& rel, const std::string& date);

// "my-first_post.md" -> "My first post".
std::string TitleFromName(const std::string& fileName);

}  // namespace install
