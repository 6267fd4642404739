// The taxonomies of the settings gathered from the site index: which keys
// make a folder, the terms of each and the parts of their pages.
#include "compiler/site/taxonomy.h"

#include <algorithm>
#include <map>

#include "compiler/markup/diagnostics.h"
#include "compiler/markup/shortcodes.h"
#include "compiler/markup/sources.h"
#include "compiler/site/site_index.h"
#include "compiler/page/templates.h"
#include "constants/constants.h"
#include "util/unicode.h"

namespace compiler {

namespace {

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// The per_page of the first [TERM_PAGES] call of the template name that has
// one, 0 without one (or with a value that is no positive number, which the
// call's rendering reports).
size_t termPerPage(const Features& f, const std::string& name, Problems* problems) {
  Template tmpl;
  if (!f.SitePagination || !GetTemplate(f, name, tmpl, problems).ok() || !tmpl.content) return 0;
  std::vector<const std::vector<ContentNode>*> todo{&tmpl.content->nodes};
  while (!todo.empty()) {
    const std::vector<ContentNode>* nodes = todo.back();
    todo.pop_back();
    for (const ContentNode& n : *nodes) {
      if (!n.IsShortcode()) continue;
      const Shortcode& s = n.Shortcode();
      auto it = s.attributes.find("per_page");
      if (util::ToLower(s.name) == kTermPagesCall && it != s.attributes.end()) {
        const std::string& v = it->second;
        bool ok = !v.empty() && v.size() <= 9 &&
                  std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
        return ok ? std::stoul(v) : 0;
      }
      todo.push_back(&s.content);
    }
  }
  return 0;
}

}  // namespace

std::vector<Taxonomy> CollectTaxonomies(const SiteIndex& index, std::vector<Diagnostic>* warnings, Problems* problems) {
  bool warn = warnings != nullptr;
  std::vector<Taxonomy> out;
  const Features& f = index.features();
  if (!TaxonomiesOn(f)) return out;
  auto settingError = [&](std::string msg) {
    if (!warnings) return;
    Diagnostic d;
    d.file = "config.json";
    d.message = std::move(msg);
    warnings->push_back(std::move(d));
  };
  std::map<std::string, std::string> keys;  // folder -> the key that keeps it
  for (const auto& [key, tmpl] : f.SiteTaxonomies) {
    Taxonomy t;
    t.name = util::ToLower(key);
    t.templateName = tmpl;
    // The name is a folder of the output: letters, digits, "-" and "_" only.
    bool plain = !t.name.empty() && std::all_of(t.name.begin(), t.name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!plain) {
      settingError("Unable to write the taxonomy " + inQuotes(key) +
                   ": its name may hold ASCII letters, digits, \"-\" and \"_\" only");
      continue;
    }
    // Names that differ in case only make one folder: the first keeps it.
    if (auto [at, fresh] = keys.emplace(t.name, key); !fresh) {
      settingError("the taxonomies " + inQuotes(at->second) + " and " + inQuotes(key) + " make the same folder " +
                   constants::DirDist + t.name + "/: " + inQuotes(key) + " is not written");
      continue;
    }
    std::map<std::string, Term> terms;
    // Per slug, each spelling with the first page that wrote it; only kept
    // for the warnings.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> spellings;
    std::vector<std::pair<std::string, std::string>> noSlug;
    for (const PageEntry& e : index.Pages()) {
      std::string_view v;
      if (e.draft || !e.Get(t.name, v)) continue;
      for (std::string& name : SplitTerms(v)) {
        std::string slug = TermSlug(name);
        if (slug.empty()) {
          if (warn) noSlug.emplace_back(name, e.path);
          continue;
        }
        Term& term = terms[slug];
        if (term.pages.empty()) {
          term.slug = slug;
          term.name = name;
        }
        if (term.pages.empty() || term.pages.back() != &e) term.pages.push_back(&e);
        if (warn && name != term.name) {
          auto& s = spellings[slug];
          if (s.empty()) s.emplace_back(term.name, term.pages.front()->path);
          bool met = std::any_of(s.begin(), s.end(), [&](const auto& p) { return p.first == name; });
          if (!met) s.emplace_back(name, e.path);
        }
      }
    }
    auto warning = [&](const std::string& path, std::string msg) {
      Diagnostic d;
      d.severity = Severity::Warning;
      d.file = PageFile(path);
      d.message = std::move(msg);
      warnings->push_back(std::move(d));
    };
    for (const auto& [slug, s] : spellings)
      for (size_t i = 1; i < s.size(); ++i)
        warning(s[i].second, "the term " + inQuotes(s[i].first) + " of " + t.name + " makes the slug " + inQuotes(slug) +
                                 " of " + inQuotes(s[0].first) + " (" + PageFile(s[0].second) + "): taken as one term");
    for (const auto& [name, path] : noSlug)
      warning(path,
              "the term " + inQuotes(name) + " of " + t.name + " has no ASCII letter or digit for its slug: left out");
    t.perPage = termPerPage(f, t.templateName, problems);
    t.terms.reserve(terms.size());
    for (auto& [slug, term] : terms) t.terms.push_back(std::move(term));
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace compiler
