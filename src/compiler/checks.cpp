/*
 * Turns problems met while a page is rendered into diagnostics, gathered in the list of that
 * page's SourceCheck. A call written in the page is placed on its source line; one from another
 * file is named in the message, or, in CallError, placed by reading that file again. For a missing
 * widget or template the folder is walked on the spot to suggest a near name. FinishPage hands the
 * gathered list on, so it comes after the other calls for a page.
 */
#include "compiler/checks.h"

#include <vector>

#include "compiler/pages.h"
#include "compiler/shortcodes.h"
#include "compiler/templates.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/unicode.h"

namespace compiler {

namespace {

// The names of the .tmpl files below folder: their paths without the ending,
// with "/" turned into "_" when underscores is set (the two spellings of a
// widget in a sub-folder).
std::vector<std::string> namesIn(const std::string& folder, bool underscores) {
  std::vector<std::string> names;
  (void)util::Walk(folder, [&](const std::string&, const std::string& rel, util::EntryKind kind,
                               const util::Error& err) -> util::Error {
    // An entry that cannot be read is passed over and the walk goes on: the names only feed a
    // hint.
    if (err || kind == util::EntryKind::Dir) return {};
    constexpr std::string_view ext = ".tmpl";
    if (rel.size() <= ext.size() || rel.compare(rel.size() - ext.size(), ext.size(), ext) != 0) return {};
    // With underscores set, "./blog/post.tmpl" loses "./" and the five characters of the ending,
    // then becomes "blog_post".
    std::string name = rel.substr(rel.size() > 2 && rel.compare(0, 2, "./") == 0 ? 2 : 0);
    name.resize(name.size() - ext.size());
    if (underscores)
      for (char& c : name)
        if (c == '/') c = '_';
    names.push_back(std::move(name));
    return {};
  });
  return names;
}

// Where s opens, in the page's source when s lies there.
Diagnostic at(SourceCheck& check, const Shortcode& s, std::string message) {
  if (s.file.str() == check.src.File())
    return check.src.At(check.report.Before(s.line, s.char_), Severity::Error, std::move(message));
  Diagnostic d;
  d.file = check.src.File();
  d.message = std::move(message) + " (in " + CallSite(s.file.str(), s.line, s.char_, nullptr) + ")";
  return d;
}

}  // namespace

void WidgetMissing(SourceCheck& check, const Shortcode& s, const std::string& file) {
  if (!file.empty()) {
    check.list.push_back(at(check, s, "widget [" + s.name + "] is empty: " + file));
    return;
  }
  std::string lower = util::ToLower(s.name);
  std::string looked = constants::DirWidgets + lower + ".tmpl";
  // For [Nav_Main] the message names nav_main.tmpl and nav/main.tmpl; without an underscore both
  // spellings are equal and one is told.
  std::string folders = lower;
  for (char& c : folders)
    if (c == '_') c = '/';
  if (folders != lower) looked += " and " + constants::DirWidgets + folders + ".tmpl";
  std::string msg = "unknown widget [" + s.name + "]: looked for " + looked;
  msg += MeanHint(lower, namesIn(constants::DirWidgets, true));
  check.list.push_back(at(check, s, std::move(msg)));
}

void TemplateMissing(SourceCheck& check, const Page& p, const std::string& name) {
  std::string msg = "unknown template \"" + name + "\": looked for " + constants::DirTemplates + name + ".tmpl";
  // Unlike a widget's, the name keeps its case and its "/", so the candidates keep theirs too.
  msg += MeanHint(name, namesIn(constants::DirTemplates, false));
  auto head = p.shortcodes.find(constants::TagHeader);
  if (head != p.shortcodes.end()) {
    check.list.push_back(at(check, head->second, std::move(msg)));
    return;
  }
  Diagnostic d;
  d.file = check.src.File();
  d.message = std::move(msg);
  check.list.push_back(std::move(d));
}

std::string TemplateSite(const SourceCheck& check, const Page& p) {
  auto head = p.shortcodes.find(constants::TagHeader);
  if (head == p.shortcodes.end()) return check.src.File();
  return CallSite(head->second.file.str(), head->second.line, head->second.char_, &check.src);
}

void UsedMarkup(SourceCheck& check, const Markup& m, const std::string& from) {
  // Each problem is copied, since the markup is const and calledFrom differs from one use to the
  // next.
  for (Diagnostic d : m.problems) {
    d.calledFrom = from;
    check.list.push_back(std::move(d));
  }
}

void CallError(SourceCheck& check, const Shortcode& ph, std::string message, const std::string& from) {
  if (ph.file.str() == check.src.File()) {
    check.list.push_back(at(check, ph, std::move(message)));
    return;
  }
  // Written in a template or widget file, read again for its source line.
  std::string text;
  (void)util::ReadFile(ph.file.str(), text);
  SourceText src(ph.file.str(), text);
  // The report only points to src, which must stay alive until At has built the diagnostic.
  ParseReport r{&src, nullptr};
  Diagnostic d = src.At(r.Before(ph.line, ph.char_), Severity::Error, std::move(message));
  d.calledFrom = from;
  check.list.push_back(std::move(d));
}

void FinishPage(SourceCheck& check, BuildTally* tally) {
  ReportAll(check.list, tally);
  if (tally) tally->pages.fetch_add(1);
}

}  // namespace compiler
