#include "compiler/page/checks.h"

#include <cctype>
#include <set>
#include <vector>

#include "compiler/page/calls.h"
#include "compiler/page/front_matter.h"
#include "compiler/page/pages.h"
#include "configLoader/json_reader.h"
#include "compiler/markup/shortcodes.h"
#include "compiler/markup/sources.h"
#include "compiler/page/templates.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace compiler {

namespace {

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
  std::string msg = "unknown widget [" + s.name + "]: looked for " + WidgetFilesLookedFor(lower);
  msg += MeanHint(lower, MarkupNamesIn(constants::DirWidgets, true));
  check.list.push_back(at(check, s, std::move(msg)));
}

void UnfilledPlaceholder(const Features& f, SourceCheck& check, const Shortcode& ph, const std::string& from) {
  if (!f.SiteNestedWidgets) return;
  // The placeholders that pages fill when they have something for them.
  static const std::set<std::string> optional = {"content",  "title", "description", "keywords", "head",
                                                 "bodyclass", "url",  "page_url",    "file_path", "footer",
                                                 "template",  "date", "draft",       "author"};
  std::string lower = util::ToLower(ph.name);
  if (lower.empty() || optional.count(lower) || util::EqualFold(lower, constants::TagHeader)) return;
  std::vector<std::string> names = MarkupNamesIn(constants::DirWidgets, true);
  for (std::string& n : BuiltinNames(f)) names.push_back(std::move(n));
  std::string near = NearName(lower, names);
  // A short name is near too many others to be taken for one of them.
  if (near.empty() || 2 * util::EditDistance(lower, near) >= lower.size()) return;
  CallError(check, ph,
            "unknown widget [" + ph.name + "]: looked for " + WidgetFilesLookedFor(lower) + "; did you mean \"" + near + "\"?",
            from, Severity::Warning);
}

namespace {

// Where the date of the header h is written in text, the page's source: the
// value of the key in front matter, else the attribute in the header tag as
// written from open (where the tag opens), else open.
size_t dateAt(const Features& f, std::string_view text, const std::string& path, const Shortcode& h, size_t open) {
  if (f.SiteDates && f.SiteFrontMatter && IsMarkdownSource(f, path) && h.line == 1 && h.char_ == 1 &&
      MayHoldFrontMatter(text)) {
    FrontMatter fm = ReadFrontMatter(text);
    if (auto it = fm.places.find("date"); fm.end > 0 && it != fm.places.end()) return it->second;
  }
  size_t end = text.find(']', open);
  for (size_t i = text.find("=", open); i < end && i != std::string_view::npos; i = text.find("=", i + 1)) {
    size_t k = i;
    while (k > open && (text[k - 1] == ' ' || text[k - 1] == '\t' || text[k - 1] == '\n')) --k;
    if (k >= open + 4 && util::EqualFold(text.substr(k - 4, 4), "date") &&
        (k == open + 4 || !std::isalnum(static_cast<unsigned char>(text[k - 5]))))
      return k - 4;
  }
  return open;
}

}  // namespace

void CheckDate(SourceCheck* check, const Page& p, const std::string& path) {
  const Features& f = *p.features;
  if (!f.SiteDates && !f.SiteLists && !f.SiteSitemap && f.SiteFeedFolder.empty()) return;
  const Shortcode* head = FindHeaderTag(p.shortcodes);
  if (!head) return;
  auto date = head->attributes.find("date");
  if (date == head->attributes.end() || !p.site) return;
  std::string forms = p.site->DateProblem(f, date->second);
  if (forms.empty()) return;
  std::string msg = "date=\"" + date->second + "\" is not a date: " + forms;
  const Shortcode& h = *head;
  if (!check) {
    // With dates on, told at its line, in the log and on standard error.
    std::string text;
    if (!f.SiteDates || h.file.str() != path || !util::ReadSourceFile(constants::DirPages, path, text).ok()) {
      if (p.problems) p.problems->Warningf("%s: %s", path, msg);
      return;
    }
    SourceText src(path, text);
    ParseReport r{&src, nullptr};
    Diagnostic d = src.At(dateAt(f, text, path, h, r.Before(h.line, h.char_)), Severity::Warning, msg);
    if (p.problems) p.problems->Shownf(Severity::Warning, d.Text(), "%s:%d:%d: %s", path, d.line, d.col, msg);
    return;
  }
  if (h.file.str() != check->src.File()) {
    check->list.push_back(at(*check, h, std::move(msg)));
    return;
  }
  // At the attribute, when it is found as written.
  size_t found = dateAt(f, check->src.Text(), path, h, check->report.Before(h.line, h.char_));
  check->list.push_back(check->src.At(found, Severity::Error, std::move(msg)));
}

void ListError(SourceCheck& check, const Shortcode& s, const std::string& problem, const std::string& from) {
  CallError(check, s, "unable to list pages: " + problem, from);
}

std::string FolderTemplateMissing(const std::string& name, const std::string& key) {
  return "unknown template \"" + name + "\": looked for " + TemplateFile(name) + ", the template of " +
         constants::DirPages + FolderKey(key) + " in config.json (\"site\": {\"templates\": {\"" + key +
         "\": ...}})";
}

namespace {

constexpr const char* kConfigFile = "config.json";

// An error at the name of the member that keys lead to in config.json (the
// last of that name, as the later member counts; the last key compared
// without regard to ASCII case when fold is set), its line quoted; at the
// file alone when there is no such member.
Diagnostic configKeyAt(const std::vector<std::string>& keys, bool fold, std::string message) {
  Diagnostic d;
  d.file = kConfigFile;
  d.message = std::move(message);
  std::string text;
  configLoader::Value root;
  if (!util::ReadFile(kConfigFile, text).ok() || !configLoader::ReadJson(text, root).ok()) return d;
  const configLoader::Value* v = &root;
  size_t pos = std::string::npos;
  for (size_t k = 0; k < keys.size(); ++k) {
    const configLoader::Value* next = nullptr;
    bool last = k + 1 == keys.size();
    for (size_t m = 0; v->type == configLoader::Value::Type::Object && m < v->members.size(); ++m) {
      const std::string& name = v->members[m].first;
      if (name == keys[k] || (last && fold && util::EqualFoldASCII(name, keys[k]))) {
        next = &v->members[m].second;
        if (m < v->keyPos.size()) pos = v->keyPos[m];
      }
    }
    if (!next) return d;
    v = next;
  }
  if (pos == std::string::npos) return d;
  SourceText src(kConfigFile, text);
  return src.At(pos, Severity::Error, std::move(d.message));
}

}  // namespace

void TemplateMissing(SourceCheck& check, const Page& p, const std::string& name) {
  std::string msg = p.templateKey ? FolderTemplateMissing(name, *p.templateKey)
                                  : "unknown template \"" + name + "\": looked for " + TemplateFile(name);
  const std::string* taxonomy = p.site ? p.site->Taxonomy() : nullptr;
  if (taxonomy && !p.templateKey) {
    const std::string& tax = *taxonomy;
    msg += ", the template of the taxonomy " + tax + " in config.json (\"site\": {\"taxonomies\": {\"" + tax +
           "\": ...}})";
  }
  msg += MeanHint(name, MarkupNamesIn(constants::DirTemplates, false));
  // A template chosen in config.json is placed at its key there, for the page
  // it was chosen for.
  if (p.templateKey || taxonomy) {
    Diagnostic d = p.templateKey ? configKeyAt({"site", "templates", *p.templateKey}, false, std::move(msg))
                                 : configKeyAt({"site", "taxonomies", *taxonomy}, true, std::move(msg));
    d.calledFrom = check.src.File();
    check.list.push_back(std::move(d));
    return;
  }
  if (const Shortcode* head = FindHeaderTag(p.shortcodes); head && !p.templateKey) {
    check.list.push_back(at(check, *head, std::move(msg)));
    return;
  }
  Diagnostic d;
  d.file = check.src.File();
  d.message = std::move(msg);
  check.list.push_back(std::move(d));
}

std::string TemplateSite(const SourceCheck& check, const Page& p) {
  const Shortcode* head = FindHeaderTag(p.shortcodes);
  if (!head) return check.src.File();
  return CallSite(head->file.str(), head->line, head->char_, &check.src);
}

void UsedMarkup(SourceCheck& check, const Markup& m, const std::string& from) {
  for (Diagnostic d : m.problems) {
    d.calledFrom = from;
    check.list.push_back(std::move(d));
  }
}

void CallError(SourceCheck& check, const Shortcode& ph, std::string message, const std::string& from,
               Severity severity) {
  if (ph.file.str() == check.src.File()) {
    Diagnostic d = at(check, ph, std::move(message));
    d.severity = severity;
    check.list.push_back(std::move(d));
    return;
  }
  // Written in a template or widget file, read again for its source line.
  std::string text;
  const std::string& file = ph.file.str();
  (void)util::ReadSourceFile(file.starts_with(constants::DirWidgets) ? constants::DirWidgets : constants::DirTemplates,
                             file, text);
  SourceText src(ph.file.str(), text);
  ParseReport r{&src, nullptr};
  Diagnostic d = src.At(r.Before(ph.line, ph.char_), severity, std::move(message));
  d.calledFrom = from;
  check.list.push_back(std::move(d));
}

void FinishPage(SourceCheck& check, BuildTally* tally) {
  ReportAll(check.list, tally);
}

}  // namespace compiler
