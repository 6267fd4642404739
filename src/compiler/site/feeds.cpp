#include "compiler/site/feeds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <vector>

#include <libxml/HTMLparser.h>

#include "compiler/site/dates.h"
#include "compiler/site/pagination.h"
#include "compiler/site/site_index.h"
#include "compiler/site/taxonomy.h"
#include "compiler/markup/sources.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/url.h"

namespace compiler {

namespace {

// The most entries the feed holds.
constexpr size_t kFeedEntries = 20;

// The global url, ending in "/", when it is an absolute address
// ("scheme://host..."); empty otherwise.
std::string siteBase() {
  auto it = constants::Globals.find("url");
  if (it == constants::Globals.end()) return {};
  return util::AbsoluteBase(it->second);
}

util::Status noBase() {
  auto it = constants::Globals.find("url");
  std::string u = it == constants::Globals.end() ? std::string() : it->second;
  return util::Status("the global url \"" + u + "\" is not an absolute address");
}

// An output path as the path of an address: bytes other than letters, digits,
// "-._~" and "/" percent-encoded.
std::string urlPath(std::string_view p) { return util::PercentEncoded(p, "-._~/"); }

// A page the files list: not a draft and, when outDir is given, written there.
bool listed(const Features& f, const PageEntry& e, const std::string& outDir) {
  if (f.SiteLists && e.draft) return false;
  return outDir.empty() || util::KindAt(outDir + e.OutputPath()) == util::EntryKind::Regular;
}

// The character at s[i]: its code point and length in bytes, or 0 when the
// bytes there are not well-formed UTF-8.
size_t utf8At(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return b(k) >= lo && b(k) <= hi; };
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    cp = (c & 0x1F) << 6 | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2)) return 0;
    cp = (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return 0;
    cp = (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    return 4;
  }
  return 0;
}

// True for the characters XML allows; the C0 controls are left out apart.
bool allowedInXml(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Appends the character cp as XML text: escaped, left out (a control
// character) or, when XML does not allow it, U+FFFD.
void putChar(std::string& out, uint32_t cp) {
  switch (cp) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '"': out += "&quot;"; return;
    case '\'': out += "&apos;"; return;
    default: break;
  }
  if (cp < 0x20 && !allowedInXml(cp)) return;
  if (!allowedInXml(cp)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The character reference at s[i] ("&amp;", "&#38;", "&#x26;"): its code
// point and length; 0 when there is none there.
size_t reference(std::string_view s, size_t i, uint32_t& cp) {
  size_t semi = s.find(';', i);
  if (semi == std::string_view::npos || semi - i < 3 || semi - i > 33) return 0;
  std::string_view body = s.substr(i + 1, semi - i - 1);
  if (body[0] == '#') {
    bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    std::string_view num = body.substr(hex ? 2 : 1);
    if (num.empty() || num.size() > 8) return 0;
    uint32_t v = 0;
    for (char c : num) {
      int d = c >= '0' && c <= '9' ? c - '0' : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10 : -1;
      if (d < 0) return 0;
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    cp = v > 0x10FFFF ? 0xFFFD : v;
    return semi - i + 1;
  }
  for (char c : body)
    if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
  std::string name(body);
  if (name == "apos") {
    cp = '\'';
    return semi - i + 1;
  }
  const htmlEntityDesc* e = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
  if (!e) return 0;
  cp = e->value;
  return semi - i + 1;
}

// Appends s as XML text, its character references read when markup.
void putText(std::string& out, std::string_view s, bool markup) {
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    if (markup && s[i] == '&') {
      if (size_t n = reference(s, i, cp)) {
        putChar(out, cp);
        i += n;
        continue;
      }
    }
    size_t n = utf8At(s, i, cp);
    if (n == 0) {
      putChar(out, 0xFFFD);  // one for each byte that begins no character
      ++i;
      continue;
    }
    putChar(out, cp);
    i += n;
  }
}

std::string var(const PageEntry& e, std::string_view key) {
  std::string_view v;
  return e.Get(key, v) ? std::string(v) : std::string();
}

}  // namespace

std::string XmlEscape(std::string_view s) {
  std::string out;
  putText(out, s, false);
  return out;
}

std::string XmlText(std::string_view markup) {
  std::string out;
  putText(out, markup, true);
  return out;
}

bool WantSiteFiles(const Features& f) { return f.SiteSitemap || !f.SiteFeedFolder.empty(); }

util::Status MakeSitemap(const SiteIndex& index, std::string& out, const std::string& outDir, Problems* problems) {
  std::string base = siteBase();
  if (base.empty()) return noBase();
  // Pointers only, ordered by output path: a Markdown source's output name
  // is made only when it is compared. A split page has a URL per part.
  struct Url {
    const PageEntry* e;
    size_t part;
    std::string output() const { return PartOutput(e->OutputPath(), part); }
  };
  std::vector<Url> urls;
  size_t bytes = 0;
  bool parts = index.AnyParts();
  for (const PageEntry& e : index.Pages()) {
    if (e.OutputPath() == constants::File404 || !listed(index.features(), e, outDir)) continue;
    urls.push_back({&e, 1});
    bytes += base.size() + e.path.size() + 64;
    for (size_t n = 2, count = parts ? index.Parts(e.path) : 1; n <= count; ++n) {
      std::string part = PartOutput(e.OutputPath(), n);
      // A page of its own at a part's path is listed as itself.
      if (!PageAtPart(index, part).empty()) continue;
      if (!outDir.empty() && util::KindAt(outDir + part) != util::EntryKind::Regular) continue;
      urls.push_back({&e, n});
      bytes += base.size() + e.path.size() + 80;
    }
  }
  std::sort(urls.begin(), urls.end(), [](const Url& a, const Url& b) {
    if (a.part == 1 && b.part == 1 && !a.e->path.ends_with(".md") && !b.e->path.ends_with(".md"))
      return a.e->path < b.e->path;
    return a.output() < b.output();
  });
  // The term pages and indexes written, in output path order among the pages.
  std::vector<std::string> terms;
  for (const Taxonomy& t : CollectTaxonomies(index, nullptr, problems)) {
    terms.push_back(TermIndexOutput(t.name));
    for (const Term& term : t.terms)
      for (std::string& out : TermOutputs(t, term)) terms.push_back(std::move(out));
  }
  std::erase_if(terms, [&](const std::string& p) {
    return !outDir.empty() && util::KindAt(outDir + p) != util::EntryKind::Regular;
  });
  // The index and a term page of the slug "index" share a path: listed once.
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  size_t nextTerm = 0;
  out.clear();
  out.reserve(bytes + 128);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  auto termsUpTo = [&](const std::string* before) {
    for (; nextTerm < terms.size() && (!before || terms[nextTerm] < *before); ++nextTerm) {
      out += "  <url>\n    <loc>" + XmlEscape(base + urlPath(terms[nextTerm])) + "</loc>\n  </url>\n";
    }
  };
  for (const Url& u : urls) {
    const PageEntry* e = u.e;
    if (nextTerm < terms.size()) {
      std::string at = u.part == 1 ? e->OutputPath() : u.output();
      termsUpTo(&at);
      if (nextTerm < terms.size() && terms[nextTerm] == at) ++nextTerm;
    }
    std::string date = var(*e, "date");
    Date d;
    std::string lastmod;
    if (ParsePageDate(index.features(), date, d)) lastmod = FormatTime(d.instant.time_since_epoch().count(), !d.hasTime);
    else lastmod = FormatTime(e->mtime, true);
    out += "  <url>\n    <loc>";
    out += XmlEscape(base + urlPath(u.part == 1 ? e->OutputPath() : u.output()));
    out += "</loc>\n";
    if (!lastmod.empty()) out += "    <lastmod>" + lastmod + "</lastmod>\n";
    out += "  </url>\n";
  }
  termsUpTo(nullptr);
  out += "</urlset>\n";
  return {};
}

namespace {

// Whether the page at path (below the pages folder) is the index page of
// folder itself ("blog/index.md" of "blog/").
bool folderIndex(const std::string& path, const std::string& folder) {
  if (!path.starts_with(folder)) return false;
  std::string_view name = std::string_view(path).substr(folder.size());
  return name.find('/') == std::string_view::npos && name.substr(0, name.find('.')) == "index";
}

// The feed's title: its own setting, else the default page title.
std::string siteTitle(const Features& f) {
  if (!f.SiteFeedTitle.empty()) return f.SiteFeedTitle;
  auto d = constants::Defaults.find("title");
  return d != constants::Defaults.end() ? d->second : std::string();
}

// A page of a feed and the time of its date.
struct Item {
  int64_t t;
  const PageEntry* e;
};

// The text of an Atom feed titled title, of the page at the address home,
// found at the address self, with the newest of items (by date; pages of one
// date keep their order).
void writeFeed(const Features& f, std::string& out, const std::string& title, const std::string& home, const std::string& self,
               std::vector<Item> items) {
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.t > b.t; });
  if (items.size() > kFeedEntries) items.resize(kFeedEntries);
  auto a = constants::Globals.find("author");
  std::string author = a != constants::Globals.end() && !a->second.empty() ? a->second : siteTitle(f);
  std::string base = siteBase();
  std::string b = XmlEscape(home);
  out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
  out += "  <title>" + XmlText(title) + "</title>\n";
  out += "  <id>" + b + "</id>\n";
  out += "  <link href=\"" + b + "\"/>\n";
  out += "  <link rel=\"self\" href=\"" + XmlEscape(self) + "\"/>\n";
  out += "  <updated>" + FormatTime(items.empty() ? 0 : items.front().t) + "</updated>\n";
  out += "  <author><name>" + XmlText(author) + "</name></author>\n";
  for (const Item& it : items) {
    std::string link = XmlEscape(base + urlPath(it.e->OutputPath()));
    out += "  <entry>\n";
    out += "    <title>" + XmlText(var(*it.e, "title")) + "</title>\n";
    out += "    <link href=\"" + link + "\"/>\n";
    out += "    <id>" + link + "</id>\n";
    out += "    <updated>" + FormatTime(it.t) + "</updated>\n";
    std::string summary = var(*it.e, "description");
    if (!summary.empty()) out += "    <summary>" + XmlText(summary) + "</summary>\n";
    // Without a description, a page of a site gives its summary as content.
    else if (std::string html = var(*it.e, "summary"); !html.empty() && f.SiteSection)
      out += "    <content type=\"html\">" + XmlEscape(html) + "</content>\n";
    out += "  </entry>\n";
  }
  out += "</feed>\n";
}

}  // namespace

util::Status MakeFeed(const SiteIndex& index, std::string& out, const std::string& outDir, Problems* problems) {
  std::string base = siteBase();
  if (base.empty()) return noBase();
  std::string folder;
  if (util::Status e = NormalFolder(index.features().SiteFeedFolder, folder); !e.ok()) return e;
  std::vector<Item> items;
  for (const PageEntry* e : index.InFolder(folder, false)) {
    if (!listed(index.features(), *e, outDir)) continue;
    int64_t t;
    if (!ParsePageDate(index.features(), var(*e, "date"), t)) {
      // The folder's own index page lists the entries and is none of them.
      if (folderIndex(e->path, folder)) continue;
      if (problems) problems->Warningf("Left out of the feed, no valid date: %s", PageFile(e->path));
      continue;
    }
    items.push_back({t, e});
  }
  writeFeed(index.features(), out, siteTitle(index.features()), base, base + "feed.xml", std::move(items));
  return {};
}

unsigned WriteSiteFiles(const SiteIndex& index, const std::string& outDir, bool replace, Problems& problems) {
  unsigned failed = 0;
  struct File {
    bool wanted;
    const char* name;
    util::Status (*make)(const SiteIndex&, std::string&, const std::string&, Problems*);
  };
  const Features& on = index.features();
  const File files[] = {{on.SiteSitemap, "sitemap.xml", MakeSitemap}, {!on.SiteFeedFolder.empty(), "feed.xml", MakeFeed}};
  if (WantSiteFiles(on) && siteBase().empty()) {
    // Said once for both files: neither can be made without the address.
    std::string names;
    for (const File& f : files)
      if (f.wanted) names += std::string(names.empty() ? "" : " and ") + f.name;
    problems.ErrorErr("Unable to write " + names, noBase());
    return failed;
  }
  for (const File& f : files) {
    if (!f.wanted) continue;
    std::string text;
    std::string path = outDir + f.name;
    if (util::Status e = f.make(index, text, outDir, &problems); !e.ok()) {
      problems.ErrorErr(std::string("Unable to write ") + f.name, e);
      continue;
    }
    util::Status e;
    if (replace) {
      std::string old;
      if (util::ReadFile(path, old).ok() && old == text) continue;
      e = util::ReplaceFile(path, text, 0666);
    } else {
      e = util::WriteFile(path, text, 0666);
    }
    if (!e.ok()) {
      problems.ErrorErr(std::string("Unable to write ") + f.name, e);
      ++failed;
    }
  }
  return failed;
}

bool TermFeedsOn(const Features& f) { return TaxonomiesOn(f) && f.SiteTermFeeds && !siteBase().empty(); }

std::string TermFeedUrl(const Features& f, const std::string& taxonomy, const std::string& slug) {
  return TermFeedsOn(f) ? siteBase() + urlPath(TermFeedOutput(taxonomy, slug)) : std::string();
}

std::string MakeTermFeed(const Features& f, const Taxonomy& t, const Term& term) {
  std::vector<Item> items;
  for (const PageEntry* e : term.pages) {
    int64_t t;
    // A page without a valid date has no place among the newest: the site
    // feed's warning tells it where the author asked for one.
    if (ParsePageDate(f, var(*e, "date"), t)) items.push_back({t, e});
  }
  std::string title = siteTitle(f);
  title = title.empty() ? term.name : title + ": " + term.name;
  std::string text;
  writeFeed(f, text, title, siteBase() + urlPath(TermOutput(t.name, term.slug)), TermFeedUrl(f, t.name, term.slug),
            std::move(items));
  return text;
}

unsigned WriteTermFeeds(const Features& f, const std::vector<Taxonomy>& taxonomies,
                        const std::string& outDir, const std::set<std::string>* only,
                        const std::set<std::string>* skip, bool replace, Problems& problems) {
  if (!TermFeedsOn(f)) return 0;
  unsigned failed = 0;
  for (const Taxonomy& t : taxonomies)
    for (const Term& term : t.terms) {
      std::string page = TermOutput(t.name, term.slug), rel = TermFeedOutput(t.name, term.slug);
      // A feed goes with its term page: none where the page yields its path.
      if ((only && !only->count(page)) || (skip && (skip->count(page) || skip->count(rel)))) continue;
      std::string text = MakeTermFeed(f, t, term), path = outDir + rel, old;
      if (replace && util::ReadFile(path, old).ok() && old == text) continue;
      util::Status e = util::MakeDirMode(outDir + util::ParentOf(rel), 0777);
      if (e.ok()) e = replace ? util::ReplaceFile(path, text, 0666) : util::WriteFile(path, text, 0666);
      if (!e.ok()) {
        problems.ErrorErr("Unable to write " + constants::DirDist + rel, e);
        ++failed;
      }
    }
  return failed;
}

}  // namespace compiler
