#include "compiler/pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "compiler/outputs.h"
#include "compiler/parse_shortcodes.h"
#include "compiler/templates.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/util.h"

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
  out.shortcodes = ParsePage(content, path);
  return {};
}

std::string Page::getTemplateName() {
  auto it = shortcodes.find(constants::TagHeader);
  if (it == shortcodes.end()) return constants::DefaultTemplate;
  // The header tag's attributes become the page variables.
  variables = it->second.attributes;
  auto t = variables.find("template");
  if (t != variables.end()) return t->second;
  return constants::DefaultTemplate;
}

namespace {

// Writes all of text to fd; a failed write is not reported.
void writeAll(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

void Page::Render(OutputFolders* folders, const RenderTarget* to) {
  std::string name = getTemplateName();
  if (deps) deps->templateName = name;
  Template tmpl;
  if (GetTemplate(name, tmpl)) logger::Warningf("Unable to render page: %v", *this);
  std::string text = tmpl.Render(*this);

  std::string target = (to && !to->outDir.empty() ? to->outDir : constants::DirDist) + filepath;
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash == 0 ? 1 : slash);
  bool known = false;
  if (!dir.empty()) {
    known = folders && folders->made.count(dir);
    if (!known) {
      if (util::Error e = util::MakeDirMode(dir, 0777)) {
        logger::Error("Unable to render page: " + e.Text());
        return;
      }
      if (folders) folders->made.insert(dir);
    }
  }
  if (to && to->replace) {
    if (util::Error e = ReplaceFile(target, text, to->mode)) logger::Error("Unable to render page: " + e.Text());
    return;
  }
  int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ENOENT && known) {
    // The folder was made earlier in this build and has gone since: make it again.
    folders->made.erase(dir);
    if (util::Error e = util::MakeDirMode(dir, 0777)) {
      logger::Error("Unable to render page: " + e.Text());
      return;
    }
    folders->made.insert(dir);
    fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    util::Error e = util::Error::Errno("open", target, errno);
    logger::Error("Unable to render page: " + e.Text());
    return;
  }
  writeAll(fd, text);
  ::close(fd);
}

}  // namespace compiler
