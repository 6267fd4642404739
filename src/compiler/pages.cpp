#include "compiler/pages.h"

#include <cerrno>

#include "compiler/markdown.h"
#include "compiler/parse_shortcodes.h"
#include "compiler/sources.h"
#include "compiler/templates.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"

namespace compiler {

std::string getPagePath(const std::string& path) {
  // Cut by length alone: the build only hands in paths found below DirPages.
  if (path.size() >= constants::DirPages.size()) return path.substr(constants::DirPages.size());
  return path;
}

util::Error NewPage(const std::string& path, std::string_view content, Page& out) {
  out.filepath = getPagePath(path);
  out.variables.clear();
  out.variables.emplace("file_path", out.filepath);
  // With lists on, a page knows its own address below the site root.
  if (constants::SiteLists) out.variables.emplace("page_url", OutputName(out.filepath));
  if (IsMarkdownSource(path)) {
    // A Markdown page is read as the page markup it stands for.
    out.shortcodes = ParsePage(MarkdownPageSource(content), path);
    return {};
  }
  out.shortcodes = ParsePage(content, path);
  return {};
}

std::string Page::getTemplateName() {
  auto it = shortcodes.find(constants::TagHeader);
  if (it == shortcodes.end()) return constants::DefaultTemplate;
  // The header tag's attributes become the page variables.
  variables = it->second.attributes;
  if (constants::SiteLists) variables.insert_or_assign("page_url", OutputName(filepath));
  auto t = variables.find("template");
  if (t != variables.end()) return t->second;
  return constants::DefaultTemplate;
}

void Page::Render(const RenderTarget& to, OutputFolders* folders) {
  auto failed = [&](const util::Error& e) {
    logger::Error("Unable to render page: " + e.Text());
    if (to.failures) ++*to.failures;
  };
  std::string name = getTemplateName();
  if (deps) deps->templateName = name;
  Template tmpl;
  if (GetTemplate(name, tmpl)) logger::Warningf("Unable to render page: %v", *this);
  std::string text = tmpl.Render(*this);

  std::string target = to.outDir + OutputName(filepath);
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash == 0 ? 1 : slash);
  bool known = false;
  if (!dir.empty()) {
    known = folders && folders->made.count(dir);
    if (!known) {
      if (util::Error e = util::MakeDirMode(dir, 0777)) {
        failed(e);
        return;
      }
      if (folders) folders->made.insert(dir);
    }
  }
  if (to.replace) {
    if (util::Error e = util::ReplaceFile(target, text, to.mode)) failed(e);
    return;
  }
  util::Error e = util::WriteFile(target, text, to.mode);
  if (e && e.Code() == ENOENT && known) {
    // The folder was made earlier in this build and has gone since: make it again.
    folders->made.erase(dir);
    if (util::Error me = util::MakeDirMode(dir, 0777)) {
      failed(me);
      return;
    }
    folders->made.insert(dir);
    e = util::WriteFile(target, text, to.mode);
  }
  // A page that could not be written whole is not left behind.
  if (e) failed(e);
}

}  // namespace compiler
