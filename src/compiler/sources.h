#pragma once
// Which files of the pages folder are pages, and which output file each makes.

#include <string>
#include <string_view>

namespace compiler {

// A page written in Markdown: a name ending in ".md", with the markdown setting on.
bool IsMarkdownSource(std::string_view path);
// A file the build turns into a page: ".html", or Markdown as above.
bool IsPageSource(std::string_view path);
// The output path of a page source, relative as given: "blog/first.md" gives
// "blog/first.html"; an HTML page keeps its path.
std::string OutputName(std::string_view path);

// For a Markdown source, the HTML source beside it that makes the same output
// file when that file exists and is no symbolic link ("pages/about.md" gives
// "pages/about.html"); empty otherwise. The HTML page is built and the
// Markdown one is not.
std::string ClashingSource(std::string_view path);
// With the markdown setting on, the other source of the same output file:
// "a/x.md" gives "a/x.html" and "a/x.html" gives "a/x.md"; empty otherwise.
std::string SourceTwin(std::string_view path);
// Logs the clash of path with other, the source that is built in its place.
void LogClash(const std::string& path, const std::string& other);

}  // namespace compiler
