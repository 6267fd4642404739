#include "compiler/page/pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "compiler/page/checks.h"
#include "compiler/check/linkcheck.h"
#include "compiler/page/highlight.h"
#include "compiler/page/markdown.h"
#include "compiler/page/page_facts.h"
#include "compiler/markup/parse_shortcodes.h"
#include "compiler/markup/sources.h"
#include "compiler/page/templates.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/path.h"

namespace compiler {

std::string getPagePath(const std::string& path) {
  // Cut by length alone: the build only hands in paths found below DirPages.
  if (path.size() >= constants::DirPages.size()) return path.substr(constants::DirPages.size());
  return path;
}

util::Status NewPage(const Features& f, const std::string& path, std::string_view content, Page& out,
                     ParseReport* report) {
  out.features = &f;
  out.filepath = getPagePath(path);
  out.variables.clear();
  out.namedCode = false;
  out.headings.clear();
  std::map<std::string, std::string> facts;
  out.variables.emplace("file_path", out.filepath);
  // With the site section (or lists) on, a page knows its own address below
  // the site root.
  if (f.SiteLists || f.SiteSection) SetPageUrl(out.variables, OutputName(f, out.filepath));
  if (IsMarkdownSource(f, path)) {
    // A Markdown page is read as the page markup it stands for, with the
    // places of the file.
    out.bracketNames.clear();
    out.shortcodes =
        ParseMarkdownPage(f, content, path, report, &out.bracketNames, &out.namedCode, &out.headings, &facts,
                          out.problems);
  } else {
    out.shortcodes = ParsePage(content, path, report, out.problems);
    if (PageFactsWanted(f)) MarkupFacts(content, facts);
  }
  // The page's facts stand beside its header's attributes, which win.
  if (!facts.empty()) {
    const Shortcode* head = FindHeaderTag(out.shortcodes);
    auto h = head ? out.shortcodes.find(head->name) : out.shortcodes.end();
    auto& into = h != out.shortcodes.end() ? h->second.attributes : out.variables;
    for (auto& [k, v] : facts) into.try_emplace(k, std::move(v));
  }
  return {};
}

std::string Page::getTemplateName() {
  const Shortcode* head = FindHeaderTag(shortcodes);
  const std::string* own = nullptr;
  if (head) {
    // The header tag's attributes become the page variables.
    variables = head->attributes;
    if (features->SiteLists || features->SiteSection) SetPageUrl(variables, OutputName(*features, filepath));
    if (site) site->SetVariables(variables);
    auto t = variables.find("template");
    if (t != variables.end()) own = &t->second;
  }
  TemplateChoice c = ChooseTemplate(*features, filepath, own);
  templateKey = c.byFolder ? std::optional<std::string>(std::move(c.folderKey)) : std::nullopt;
  return c.name;
}

namespace {

// The text of page p through tmpl and, with layouts, every template it
// builds on: each one's text is its parent's [CONTENT]. A parent that leaves
// the templates folder, cannot be read or comes round again is an error
// naming the chain, and the chain ends at the template that named it.
std::string renderLayouts(Page& p, const std::string& name, const Template& tmpl) {
  if (!p.features->SiteLayouts || !tmpl.content || tmpl.content->layout.empty()) return tmpl.Render(p);
  std::vector<std::string> chain{TemplateFile(name)}, seen{util::NormalPath(chain.back())};
  std::map<std::string, std::string> defined;
  std::string text = tmpl.Render(p, nullptr, &defined);
  Template cur = tmpl;
  while (cur.content && !cur.content->layout.empty()) {
    const std::string& parent = cur.content->layout;
    if (p.deps) p.deps->layouts.push_back(parent);
    std::string file = TemplateFile(parent), why;
    chain.push_back(file);
    Template next;
    if (!util::StaysBelow(TemplateFileName(parent)))
      why = "\"" + parent + "\" leaves the templates folder " + constants::DirTemplates;
    else if (std::find(seen.begin(), seen.end(), util::NormalPath(file)) != seen.end())
      why = "a template comes round again";
    else if (!GetTemplate(*p.features, parent, next, p.problems).ok() || !next.content)
      why = "unknown template \"" + parent + "\"" + MeanHint(parent, MarkupNamesIn(constants::DirTemplates, false));
    if (!why.empty()) {
      std::string msg = "layout chain ";
      for (size_t i = 0; i < chain.size(); ++i) msg += (i ? " -> " : "") + chain[i];
      msg += ": " + why;
      if (p.check) CallError(*p.check, *cur.content->layoutTag, std::move(msg), TemplateSite(*p.check, p));
      else if (p.problems) p.problems->Errorf("Unable to render page: %s%s: %s", constants::DirPages, p.filepath, msg);
      break;
    }
    seen.push_back(util::NormalPath(file));
    if (p.check && !next.content->problems.empty()) UsedMarkup(*p.check, *next.content, TemplateSite(*p.check, p));
    LayoutFill fill{std::move(text), defined};
    text = next.Render(p, &fill, &defined);
    cur = std::move(next);
  }
  return text;
}

}  // namespace

void Page::Render(const RenderTarget& to, OutputFolders* folders) {
  std::string name = getTemplateName();
  if (deps) {
    deps->templateName = name;
    deps->widgets.insert(deps->widgets.end(), bracketNames.begin(), bracketNames.end());
  }
  CheckDate(check, *this, PageFile(filepath));
  Template tmpl;
  if (!util::StaysBelow(TemplateFileName(name)) && problems)
    problems->Errorf("Unable to render page: %s%s: the template name \"%s\" leaves the templates folder %s",
                   constants::DirPages, filepath, name, constants::DirTemplates);
  if (!GetTemplate(*features, name, tmpl, problems).ok()) {
    if (check) TemplateMissing(*check, *this, name);
    else if (!problems) {
    } else if (templateKey) {
      problems->Warningf("Unable to render page: %v: %s", *this, FolderTemplateMissing(name, *templateKey));
    } else {
      problems->Warningf("Unable to render page: %v", *this);
    }
  } else if (check && tmpl.content && !tmpl.content->problems.empty()) {
    UsedMarkup(*check, *tmpl.content, TemplateSite(*check, *this));
  }
  if (check && check->HasErrors()) {
    keepPrevious(to, folders);
    return;
  }
  std::string text = renderLayouts(*this, name, tmpl);
  // Rendering the template can find errors too (a widget it names, a cap).
  if (check && check->HasErrors()) {
    keepPrevious(to, folders);
    return;
  }
  if (namedCode && features->SiteHighlight) AddHighlighter(text, outputName());
  if (write(to, folders, text) && to.links) to.links->Check(filepath, outputName(), std::move(text));
}

namespace {

// The folder of target; empty for a file in the working folder.
std::string folderOf(const std::string& target) {
  size_t slash = target.rfind('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash == 0 ? 1 : slash);
}

// As util::WriteFile, for the file name in the folder open as dir; target
// names it in errors.
util::Status writeIn(int dir, const char* name, const std::string& target, const std::string& text, unsigned mode) {
  int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return util::Status::Errno("open", target, errno);
  util::Status err = util::WriteAll(fd, text, target);
  if (!err.ok()) ::close(fd);
  else if (::close(fd) != 0) err = util::Status::Errno("close", target, errno);
  if (!err.ok()) ::unlinkat(dir, name, 0);
  return err;
}

}  // namespace

std::string Page::outputName() const {
  return !site || site->Output().empty() ? OutputName(*features, filepath) : site->Output();
}

void Page::keepPrevious(const RenderTarget& to, OutputFolders* folders) {
  if (to.links) to.links->Unwritten(outputName());
  // An update in place leaves the last good file where it is.
  if (to.replace || to.previousDir.empty() || to.previousDir == to.outDir) return;
  std::string out = outputName();
  std::string from = to.previousDir + out, target = to.outDir + out;
  std::string dir = folderOf(target);
  auto failed = [&](const util::Status& e) {
    if (problems) problems->Errorf("Unable to render page: %v", e);
    if (to.failures) ++*to.failures;
  };
  if (!dir.empty() && !(folders && folders->made.count(dir))) {
    if (util::Status e = util::MakeDirMode(dir, 0777); !e.ok()) return failed(e);
    if (folders) folders->made.insert(dir);
  }
  // The old site is only ever replaced whole, so a second name for its file
  // is as good as a copy.
  bool fromSource = false;
  if (::link(from.c_str(), target.c_str()) != 0 && errno != ENOENT)
    if (util::Status e = util::CopyFile(from, target, &fromSource); !e.ok() && !fromSource) failed(e);
}

bool Page::write(const RenderTarget& to, OutputFolders* folders, const std::string& text) {
  auto failed = [&](const util::Status& e) {
    if (problems) problems->Errorf("Unable to render page: %v", e);
    if (to.failures) ++*to.failures;
  };
  std::string target = to.outDir + outputName();
  std::string dir = folderOf(target);
  bool known = false;
  if (!dir.empty()) {
    known = folders && folders->made.count(dir);
    if (!known) {
      if (util::Status e = util::MakeDirMode(dir, 0777); !e.ok()) {
        failed(e);
        return false;
      }
      if (folders) folders->made.insert(dir);
    }
  }
  if (to.replace) {
    std::string old;
    if (to.keepSame && util::ReadFile(target, old).ok() && old == text) return true;
    util::Status e = util::ReplaceFile(target, text, to.mode);
    if (!e.ok()) failed(e);
    return e.ok();
  }
  int at = folders && !dir.empty() ? folders->Descriptor(dir) : -1;
  util::Status e = at >= 0 ? writeIn(at, target.c_str() + dir.size() + (dir == "/" ? 0 : 1), target, text, to.mode)
                          : util::WriteFile(target, text, to.mode);
  if (!e.ok() && e.Code() == ENOENT && known) {
    // The folder was made earlier in this build and has gone since: make it again.
    folders->Forget(dir);
    if (util::Status me = util::MakeDirMode(dir, 0777); !me.ok()) {
      failed(me);
      return false;
    }
    folders->made.insert(dir);
    e = util::WriteFile(target, text, to.mode);
  }
  // A page that could not be written whole is not left behind.
  if (!e.ok()) failed(e);
  return e.ok();
}

int OutputFolders::Descriptor(const std::string& dir) {
  if (auto it = open_.find(dir); it != open_.end()) return it->second;
  if (open_.size() >= kMaxOpen) Close();
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) open_.emplace(dir, fd);
  return fd;
}

void OutputFolders::Forget(const std::string& dir) {
  made.erase(dir);
  if (auto it = open_.find(dir); it != open_.end()) {
    ::close(it->second);
    open_.erase(it);
  }
}

void OutputFolders::Close() {
  for (auto& [dir, fd] : open_) ::close(fd);
  open_.clear();
}

}  // namespace compiler
