/*
 * Works out which file belongs to which name: the page a source makes, the source that competes
 * for the same page, the template a page gets and the files a widget may live in. Markdown counts
 * only while SiteMarkdown is on, and OutputName maps it to the .html name that clash checks and
 * template choice compare. Widget lookups all start from WidgetFileNames, which lists the
 * candidates in order.
 */
#include "compiler/markup/sources.h"

#include <sys/stat.h>

#include <algorithm>

#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/unicode.h"

namespace compiler {

bool IsMarkdownSource(const Features& f, std::string_view path) { return f.SiteMarkdown && path.ends_with(".md"); }

bool IsPageSource(const Features& f, std::string_view path) { return path.ends_with(".html") || IsMarkdownSource(f, path); }

std::string OutputName(const Features& f, std::string_view path) {
  // Cuts the three bytes of ".md": "a/b.md" becomes "a/b.html".
  if (IsMarkdownSource(f, path)) return std::string(path.substr(0, path.size() - 3)) + ".html";
  return std::string(path);
}

std::string ClashingSource(const Features& f, std::string_view path) {
  // Only the Markdown side of a pair is told of a clash; asked about the .html file, this returns
  // the empty text.
  if (!IsMarkdownSource(f, path)) return {};
  std::string html = OutputName(f, path);
  // A link there is refused as a page, and leaves the Markdown page unclashed.
  struct stat st;
  // lstat does not follow links, so a link shows as one and not as its target. A failed call
  // counts as no clash.
  if (::lstat(html.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return {};
  return html;
}

// Works on the name alone, either way between "x.md" and "x.html"; whether the twin exists is not
// looked at.
std::string SourceTwin(const Features& f, std::string_view path) {
  if (!f.SiteMarkdown) return {};
  if (path.ends_with(".md")) return OutputName(f, path);
  if (path.ends_with(".html")) return std::string(path.substr(0, path.size() - 5)) + ".md";
  return {};
}

std::string ClashText(const Features& f, const std::string& path, const std::string& other) {
  std::string rel = OutputName(f, path);
  if (rel.starts_with(constants::DirPages)) rel.erase(0, constants::DirPages.size());
  return logger::Format("Unable to Compile: %s and %s both make %s%s; %s is not built",
                        {other, path, constants::DirDist, rel, path});
}

std::string PageFile(std::string_view rel) { return constants::DirPages + std::string(rel); }

std::string IncludeFile(std::string_view rel) { return constants::DirInclude + std::string(rel); }

std::string TemplateFileName(std::string_view name) { return std::string(name) + std::string(kMarkupExt); }

std::string TemplateFile(std::string_view name) { return constants::DirTemplates + TemplateFileName(name); }

std::string FolderKey(std::string_view key) {
  std::string k(key);
  while (!k.empty() && k.front() == '/') k.erase(0, 1);
  std::string n = util::NormalPath(k);
  if (n == ".") return {};
  // The final slash keeps the key "blog" from matching "blogger/x.html". The empty result above is
  // a prefix of every path, so such a key covers all pages.
  return n + "/";
}

TemplateChoice ChooseTemplate(const Features& f, std::string_view rel, const std::string* own) {
  TemplateChoice c;
  // A page's own choice wins even when it is the empty text, and byFolder stays false.
  if (own) {
    c.name = *own;
    return c;
  }
  // The nearest folder is the longest key holding the page; among spellings
  // of one folder, the first in byte order. A folder's own index page is
  // not one of its pages here (the blog's index is no post): a folder above
  // it chooses, as the pages folder's key does for every page.
  std::string out = OutputName(f, rel);
  size_t best = 0;
  for (const auto& [key, name] : f.SiteTemplates) {
    std::string folder = FolderKey(key);
    // The byFolder test lets the first match in even when its folder is empty and best is still 0.
    // After that only a longer folder replaces it, so for "blog/a.html" the five bytes of "blog/"
    // beat the empty key, and an equal length keeps the earlier one.
    if (!rel.starts_with(folder) || (c.byFolder && folder.size() <= best)) continue;
    // Compares the output name, so an index page written in Markdown is passed over too.
    if (!folder.empty() && out == folder + constants::FileIndex) continue;
    best = folder.size();
    c.name = name;
    c.folderKey = key;
    c.byFolder = true;
  }
  if (!c.byFolder) c.name = constants::DefaultTemplate;
  return c;
}

std::vector<std::string> WidgetFileNames(std::string_view name) {
  std::string lower = util::ToLower(name);
  std::string folders = lower;
  std::replace(folders.begin(), folders.end(), '_', '/');
  // "A_B" gives "a_b" first and then "a/b", each with the extension; a name without underscores
  // gives one entry.
  std::vector<std::string> names{lower + std::string(kMarkupExt)};
  if (folders != lower) names.push_back(folders + std::string(kMarkupExt));
  return names;
}

std::vector<std::string> WidgetFiles(const std::string& name) {
  std::vector<std::string> files;
  // A name that leaves the widgets folder has no file there.
  for (const std::string& rel : WidgetFileNames(name))
    if (util::StaysBelow(rel)) files.push_back(constants::DirWidgets + rel);
  return files;
}

bool WidgetFileExists(const std::string& name) {
  for (const std::string& f : WidgetFiles(name))
    if (util::IsRegular(f)) return true;
  return false;
}

std::string WidgetFilesLookedFor(std::string_view name) {
  std::string looked;
  for (const std::string& rel : WidgetFileNames(name)) {
    if (!looked.empty()) looked += " and ";
    // Names that WidgetFiles drops for leaving the folder are listed here as well.
    looked += constants::DirWidgets + rel;
  }
  return looked;
}

std::vector<std::string> MarkupNamesIn(const std::string& folder, bool underscores) {
  std::vector<std::string> names;
  (void)util::Walk(folder, [&](const std::string&, const std::string& rel, util::EntryKind kind,
                               const util::Status& err) -> util::Status {
    // The size test skips a file called by the extension alone, which would leave an empty name.
    if (!err.ok() || kind == util::EntryKind::Dir || rel.size() <= kMarkupExt.size() || !rel.ends_with(kMarkupExt))
      return {};
    std::string name = rel.substr(rel.starts_with("./") && rel.size() > 2 ? 2 : 0);
    name.resize(name.size() - kMarkupExt.size());
    // Undoes the folder spelling of WidgetFileNames. Files "a_b" and "a/b" both become "a_b", so
    // the list can hold a name twice.
    if (underscores) std::replace(name.begin(), name.end(), '/', '_');
    names.push_back(std::move(name));
    return {};
  });
  return names;
}

}  // namespace compiler
