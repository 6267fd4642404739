#include "compiler/site/taxonomy.h"

#include <algorithm>
#include <mutex>
#include <memory>
#include <optional>

#include "compiler/check/linkcheck.h"
#include "compiler/markup/diagnostics.h"
#include "compiler/markup/shortcodes.h"
#include "compiler/markup/sources.h"
#include "compiler/page/calls.h"
#include "compiler/page/checks.h"
#include "compiler/site/feed_links.h"
#include "compiler/site/page_list.h"
#include "compiler/site/pagination.h"
#include "compiler/page/pages.h"
#include "compiler/site/site_index.h"
#include "compiler/site/site_model.h"
#include "compiler/page/templates.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/parallel_for.h"
#include "util/unicode.h"

namespace compiler {

namespace {

// FNV-1a, 64 bits: what a term page was made from, as one number.
struct Hash {
  uint64_t h = 14695981039346656037ull;
  void add(std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    // The length ends each text, so that "ab","c" and "a","bc" differ.
    for (size_t n = s.size(), i = 0; i < 8; ++i, n >>= 8) h = (h ^ (n & 0xff)) * 1099511628211ull;
  }
};

// The index template of a taxonomy whose term template is name: name_index
// when that file exists, else name itself.
std::string indexTemplate(const std::string& name) {
  std::string own = name + "_index";
  return util::IsRegular(TemplateFile(own)) ? own : name;
}

// The page a term page (term set) or an index (term null) renders as: its
// header tag names the template and holds the page variables.
void termPage(const Taxonomy& t, const Term* term, size_t count, Page& page) {
  std::string out = term ? TermOutput(t.name, term->slug) : TermIndexOutput(t.name);
  page.filepath = out;
  // The term's feed, for the template's <head>: its address and the whole
  // element, both empty when there is none.
  std::string feed = term ? TermFeedUrl(*page.features, t.name, term->slug) : std::string();
  std::string link = feed.empty() ? std::string()
                                  : "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"" +
                                        XmlEscape(term->name) + "\" href=\"" + XmlEscape(feed) + "\">";
  Shortcode head;
  head.name = constants::TagHeader;
  // Diagnostics name the page by its output, where the page stands.
  head.file = FileName(constants::DirDist + out);
  head.line = head.char_ = 1;
  head.attributes = {{"template", term ? t.templateName : indexTemplate(t.templateName)},
                     {"title", term ? term->name : t.name},
                     {"taxonomy", t.name},
                     {"term_name", term ? term->name : std::string()},
                     {"term_slug", term ? term->slug : std::string()},
                     {"term_url", term ? out : std::string()},
                     {"term_count", std::to_string(count)},
                     {"term_feed_url", feed},
                     {"term_feed_link", link},
                     {"file_path", out}};
  page.variables = head.attributes;
  page.shortcodes.emplace(constants::TagHeader, std::move(head));
}

}  // namespace

std::string TermSlug(std::string_view term) {
  std::string slug;
  bool gap = false;
  for (unsigned char c : term) {
    if (c >= 0x80) continue;  // outside ASCII: dropped, joining what is beside it
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      gap = true;
      continue;
    }
    if (gap && !slug.empty()) slug += '-';
    gap = false;
    slug += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return slug;
}

std::vector<std::string> SplitTerms(std::string_view value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= value.size()) {
    size_t comma = value.find(',', i);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view t = value.substr(i, comma - i);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (!t.empty()) out.emplace_back(t);
    i = comma + 1;
  }
  return out;
}

const Term* Taxonomy::Find(std::string_view slug) const {
  auto it = std::lower_bound(terms.begin(), terms.end(), slug,
                             [](const Term& t, std::string_view s) { return t.slug < s; });
  return it != terms.end() && it->slug == slug ? &*it : nullptr;
}

std::string TermOutput(const std::string& taxonomy, const std::string& slug) {
  return taxonomy + "/" + slug + ".html";
}

std::string TermIndexOutput(const std::string& taxonomy) { return taxonomy + "/" + constants::FileIndex; }

std::string TermFeedOutput(const std::string& taxonomy, const std::string& slug) {
  return taxonomy + "/" + slug + ".xml";
}

std::string TermProducer(const Taxonomy& t, const Term* term, size_t part) {
  if (!term) return "the index of the taxonomy \"" + t.name + "\"";
  std::string what = "the term page of \"" + term->name + "\"";
  if (part > 1) what = "part " + std::to_string(part) + " of " + what;
  return what + " (taxonomy \"" + t.name + "\", template \"" + t.templateName + "\")";
}

std::vector<std::string> TermOutputs(const Taxonomy& t, const Term& term) {
  std::vector<std::string> out{TermOutput(t.name, term.slug)};
  size_t parts = t.perPage ? PartCount(term.pages.size(), t.perPage) : 1;
  for (size_t n = 2; n <= parts; ++n) out.push_back(PartOutput(out.front(), n));
  return out;
}

bool TaxonomiesOn(const Features& f) { return f.Taxonomies(); }

TermState StateOf(const Features& f, const std::vector<Taxonomy>& taxonomies) {
  TermState st;
  st.known = true;
  bool feeds = TermFeedsOn(f);
  for (const Taxonomy& t : taxonomies) {
    Hash index;
    index.add(indexTemplate(t.templateName));
    for (const Term& term : t.terms) {
      Hash h;
      h.add(t.templateName);
      h.add(term.name);
      for (const PageEntry* e : term.pages) {
        h.add(e->path);
        h.add(e->vars);
      }
      // Every part shows the number of parts: one number for all of them.
      std::vector<std::string> outs = TermOutputs(t, term);
      h.add(std::to_string(outs.size()));
      for (const std::string& out : outs) st.outputs.emplace(out, h.h);
      // The feed is made from the same pages and written with the page.
      if (feeds) st.outputs.emplace(TermFeedOutput(t.name, term.slug), h.h);
      index.add(term.slug);
      index.add(term.name);
      index.add(std::to_string(term.pages.size()));
    }
    // The index wins its path over a term of the slug "index".
    st.outputs.insert_or_assign(TermIndexOutput(t.name), index.h);
  }
  return st;
}

unsigned WriteTaxonomies(const std::vector<Taxonomy>& taxonomies, const SiteIndex& index, const Environment* env,
                         const RenderTarget& to, const std::set<std::string>* only, const std::set<std::string>* skip,
                         std::set<std::string>* readAll, int threads, BuildTally* tally, Problems* problems) {
  std::atomic<unsigned> failures{0};
  RenderTarget target = to;
  target.failures = &failures;
  // The pages to write, each a term (null for the index) of a taxonomy.
  struct Job {
    const Taxonomy* t;
    const Term* term;
    std::string out;
  };
  std::vector<Job> jobs;
  std::set<std::string> given;  // each path has one page: the index before a term of the slug "index"
  for (const Taxonomy& t : taxonomies) {
    auto add = [&](const Term* term) {
      std::string out = term ? TermOutput(t.name, term->slug) : TermIndexOutput(t.name);
      if (to.links && !(skip && skip->count(out))) to.links->Made(out, TermProducer(t, term));
      if ((only && !only->count(out)) || (skip && skip->count(out)) || !given.insert(out).second) return;
      jobs.push_back({&t, term, std::move(out)});
    };
    add(nullptr);
    for (const Term& term : t.terms) add(&term);
  }
  std::mutex mu;  // guards readAll
  // Each term page's problems, told in the order of the pages.
  std::vector<Problems> told(problems ? jobs.size() : 0);
  // A term page costs about as much as the pages it lists.
  int n = static_cast<int>(std::clamp<size_t>(jobs.size() / 8, 1, static_cast<size_t>(std::max(1, threads))));
  util::ParallelFor<OutputFolders>(jobs.size(), {.threads = n}, [&](size_t i, OutputFolders& folders) {
      const Job& j = jobs[i];
      Page page;
      page.features = &index.features();
      Problems pageProblems;
      page.problems = &pageProblems;
      page.env = env;
      SiteModel site;
      site.index = &index;
      TermContext ctx{j.t, j.term};
      site.terms = &ctx;
      page.site = &site;
      termPage(*j.t, j.term, j.term ? j.term->pages.size() : j.t->terms.size(), page);
      PagePart plan;
      if (j.term && j.t->perPage) {
        plan = PlanParts(j.out, j.term->pages.size(), j.t->perPage);
        SetPart(page, site, plan);
      }
      // The parts past the first are made from the page as it stands here.
      std::optional<Page> unexpanded;
      if (plan.count > 1) unexpanded.emplace(page);
      std::optional<SourceCheck> check;
      if (tally) {
        check.emplace(constants::DirDist + j.out, std::string_view());
        page.check = &*check;
      }
      RenderWithParts(
          page, unexpanded ? &*unexpanded : nullptr, plan, target, &folders,
          [](const Page& part) {
            return std::make_unique<SourceCheck>(constants::DirDist + SiteOf(part).part.output, std::string_view());
          },
          [&](const SourceCheck& c) { ReportAll(c.list, tally); });
      if (problems) told[i] = std::move(pageProblems);
      if (readAll && j.term && ctx.readAll) {
        std::lock_guard lock(mu);
        readAll->insert(j.out);
      }
  });
  for (Problems& t : told) problems->Append(std::move(t));
  return failures.load();
}

}  // namespace compiler
