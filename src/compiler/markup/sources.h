#pragma once
// The naming of the build's files: which files of the pages folder are pages
// and which output file each makes, the file of a template name and the
// files of a widget name.

#include <string>
#include <string_view>
#include <vector>

#include "constants/features.h"

namespace compiler {

using constants::Features;

// A page written in Markdown: a name ending in ".md", with the markdown setting on.
bool IsMarkdownSource(const Features& f, std::string_view path);
// A file the build turns into a page: ".html", or Markdown as above.
bool IsPageSource(const Features& f, std::string_view path);
// The output path of a page source, relative as given: "blog/first.md" gives
// "blog/first.html"; an HTML page keeps its path.
std::string OutputName(const Features& f, std::string_view path);

// For a Markdown source, the HTML source beside it that makes the same output
// file when that file exists and is no symbolic link ("pages/about.md" gives
// "pages/about.html"); empty otherwise. The HTML page is built and the
// Markdown one is not.
std::string ClashingSource(const Features& f, std::string_view path);
// With the markdown setting on, the other source of the same output file:
// "a/x.md" gives "a/x.html" and "a/x.html" gives "a/x.md"; empty otherwise.
std::string SourceTwin(const Features& f, std::string_view path);
// The log's line of the clash of path with other, the source that is built
// in its place.
std::string ClashText(const Features& f, const std::string& path, const std::string& other);

// The path of rel below the pages folder, and below the include folder: the
// setting and rel as one text (a folder setting ends with its "/" once the
// settings are applied).
std::string PageFile(std::string_view rel);
std::string IncludeFile(std::string_view rel);

// The ending of template and widget files.
inline constexpr std::string_view kMarkupExt = ".tmpl";
// The file of the template name below the templates folder: name + ".tmpl".
std::string TemplateFileName(std::string_view name);
// The path of the template name: DirTemplates + TemplateFileName(name).
std::string TemplateFile(std::string_view name);

// The template a page is rendered with, the one place it is chosen.
struct TemplateChoice {
  std::string name;
  // The key of site.templates that chose it, as written in config.json;
  // empty when the page named its own or none chose one.
  std::string folderKey;
  bool byFolder = false;
};
// For the page rel (below the pages folder, "blog/2024/x.md"): own when the
// page names one (its header tag's or front matter's template=); otherwise
// the template of the nearest folder holding it in site.templates, where a
// folder's own index page (its FileIndex, "blog/index.html" or
// "blog/index.md") is not held by that folder but by the folders above it;
// otherwise defaults.template. A key is a folder below the pages folder, with or
// without its leading and trailing "/" ("blog", "blog/", "/blog/" are one);
// "" and "/" are the pages folder itself, every page.
TemplateChoice ChooseTemplate(const Features& f, std::string_view rel, const std::string* own);
// A key of site.templates as the folder it names: "blog/", or "" for the
// pages folder.
std::string FolderKey(std::string_view key);

// The files below the widgets folder that a call of the widget name (as
// written) may read, in the order they are tried: <name lower-cased>.tmpl,
// then, when it has a "_", the same with every "_" a folder separator. Some
// may not stay below the folder.
std::vector<std::string> WidgetFileNames(std::string_view name);
// The widget files of name: those of WidgetFileNames that stay below the
// widgets folder, with DirWidgets in front.
std::vector<std::string> WidgetFiles(const std::string& name);
// True when a call of widget name would find a widget file.
bool WidgetFileExists(const std::string& name);
// What a call of an unknown widget looked for, as messages say it:
// "widgets/site_footr.tmpl and widgets/site/footr.tmpl".
std::string WidgetFilesLookedFor(std::string_view name);
// The names of the .tmpl files below folder: their paths without the ending,
// with "/" turned into "_" when underscores is set (the two spellings of a
// widget in a sub-folder).
std::vector<std::string> MarkupNamesIn(const std::string& folder, bool underscores);

}  // namespace compiler
