/*
 * Turns the pages of a site index into the text of a sitemap and an Atom feed and writes both to
 * the output folder. WriteSiteFiles drives the work: it picks the wanted files from the settings,
 * has MakeSitemap or MakeFeed build each text in memory, then writes it. Both makers take the
 * site's address from siteBase and give up with an error when it is empty. Page dates pass through
 * ParseDate into seconds since 1970 and come back out through FormatTime, with the calendar
 * arithmetic done here in UTC.
 */
#include "compiler/feeds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "compiler/site_index.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"

namespace compiler {

namespace {

// The most entries the feed holds.
constexpr size_t kFeedEntries = 20;

// Reads exactly n decimal digits at position at. True also proves that s reaches at + n, which
// ParseDate relies on before indexing further.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 and February month 11. For 2024-03-01 doy is 0, yoe 24 and doe 8766, so the
  // result is 5 * 146097 + 8766 - 719468 = 19783.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same March-based years and 400-year eras of 146097 days.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing. The last term matters on an era's final day: doe
  // 146096 gives 145999 / 365 = 399, where 146000 would give year 400.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // m must be 1 to 12, as it indexes the table unchecked.
  return m == 2 && leap ? 29 : days[m - 1];
}

// The global url, ending in "/", when it is an absolute address
// ("scheme://host..."); empty otherwise.
std::string siteBase() {
  auto it = constants::Globals.find("url");
  if (it == constants::Globals.end()) return {};
  const std::string& u = it->second;
  size_t colon = u.find("://");
  // Needs a scheme before "://" and a host character right after it.
  if (colon == std::string::npos || colon == 0 || colon + 3 >= u.size() || u[colon + 3] == '/') return {};
  if (!std::isalpha(static_cast<unsigned char>(u[0]))) return {};
  for (size_t i = 1; i < colon; ++i) {
    char c = u[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  // The cast keeps UTF-8 bytes, negative where char is signed, from counting as control
  // characters.
  for (char c : u)
    if (static_cast<unsigned char>(c) <= ' ') return {};
  return u.back() == '/' ? u : u + "/";
}

util::Error noBase() {
  auto it = constants::Globals.find("url");
  std::string u = it == constants::Globals.end() ? std::string() : it->second;
  return util::Error("the global url \"" + u + "\" is not an absolute address");
}

// An output path as the path of an address: bytes other than letters, digits,
// "-._~" and "/" percent-encoded.
std::string urlPath(std::string_view p) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high half of the byte comes first: a space, 0x20, becomes "%20".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// The draft mark counts only while SiteLists is set; otherwise drafts are listed like other pages.
bool listed(const PageEntry& e) { return !(constants::SiteLists && e.draft); }

std::string var(const PageEntry& e, std::string_view key) {
  std::string_view v;
  return e.Get(key, v) ? std::string(v) : std::string();
}

}  // namespace

bool ParseDate(std::string_view s, int64_t& epoch) {
  int y, mo, d;
  // The size test must come before s[4] and s[7] are read.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return false;
  // The month is checked first because daysInMonth indexes by it. epoch stays untouched on every
  // false return.
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return false;
  int64_t t = daysFromCivil(y, mo, d) * 86400;
  if (s.size() == 10) {
    epoch = t;
    return true;
  }
  int h, mi, sec;
  if (s[10] != 'T' || !digits(s, 11, 2, h) || s.size() < 19 || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, sec) || h > 23 || mi > 59 || sec > 59)
    return false;
  t += h * 3600 + mi * 60 + sec;
  size_t i = 19;
  // A fraction needs at least one digit; its value is dropped.
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i + 1 == s.size() && s[i] == 'Z') {
    epoch = t;
    return true;
  }
  int oh, om;
  // The offset must be exactly the last six characters, so a time with neither "Z" nor an offset
  // is refused.
  if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') || !digits(s, i + 1, 2, oh) || s[i + 3] != ':' ||
      !digits(s, i + 4, 2, om) || oh > 23 || om > 59)
    return false;
  int64_t off = oh * 3600 + om * 60;
  // Local time minus its offset is UTC: 2024-03-01T01:00:00+02:00 becomes 2024-02-29T23:00:00Z.
  epoch = s[i] == '+' ? t - off : t + off;
  return true;
}

std::string FormatTime(int64_t epoch, bool dayOnly) {
  int64_t days = epoch / 86400, secs = epoch % 86400;
  // Division truncates toward zero, so times before 1970 need a step back: -1 becomes day -1 and
  // second 86399, which is 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int y, m, d;
  civilFromDays(days, y, m, d);
  char buf[32];
  if (dayOnly) snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  else
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d, static_cast<int>(secs / 3600),
             static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return buf;
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // This break leaves the switch and so drops the character. Bytes from 0x80 up pass
        // through, keeping UTF-8 text whole.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out.push_back(c);
    }
  }
  return out;
}

// SiteGraph::Update asks this too: when either file is wanted, a changed page makes it call for a
// full build.
bool WantSiteFiles() { return constants::SiteSitemap || !constants::SiteFeedFolder.empty(); }

util::Error MakeSitemap(const SiteIndex& index, std::string& out) {
  std::string base = siteBase();
  if (base.empty()) return noBase();
  // Pointers only, ordered by output path: a Markdown source's output name
  // is made only when it is compared.
  std::vector<const PageEntry*> urls;
  // Only a size hint for reserve; the string still grows if escaping takes more.
  size_t bytes = 0;
  for (const PageEntry& e : index.Pages()) {
    if (!listed(e) || e.OutputPath() == constants::File404) continue;
    urls.push_back(&e);
    bytes += base.size() + e.path.size() + 64;
  }
  std::sort(urls.begin(), urls.end(), [](const PageEntry* a, const PageEntry* b) {
    // The shortcut must agree with OutputPath() for sources not ending in ".md", or the order
    // would be inconsistent.
    if (!a->path.ends_with(".md") && !b->path.ends_with(".md")) return a->path < b->path;
    return a->OutputPath() < b->OutputPath();
  });
  out.clear();
  out.reserve(bytes + 128);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (const PageEntry* e : urls) {
    std::string date = var(*e, "date");
    int64_t t;
    std::string lastmod;
    // A plain day is kept as written and a full time is rewritten in UTC. Without a valid date,
    // the day of the file's mtime stands in.
    if (ParseDate(date, t)) lastmod = date.size() == 10 ? date : FormatTime(t);
    else lastmod = FormatTime(e->mtime, true);
    out += "  <url>\n    <loc>";
    out += XmlEscape(base + urlPath(e->OutputPath()));
    out += "</loc>\n    <lastmod>";
    out += lastmod;
    out += "</lastmod>\n  </url>\n";
  }
  out += "</urlset>\n";
  return {};
}

util::Error MakeFeed(const SiteIndex& index, std::string& out) {
  std::string base = siteBase();
  if (base.empty()) return noBase();
  std::string folder;
  if (util::Error e = NormalFolder(constants::SiteFeedFolder, folder)) return e;
  struct Item {
    int64_t t;
    const PageEntry* e;
  };
  std::vector<Item> items;
  for (const PageEntry* e : index.InFolder(folder, false)) {
    if (!listed(*e)) continue;
    int64_t t;
    // The date is both the sort key and the entry's updated time, so a page without one cannot be
    // placed.
    if (!ParseDate(var(*e, "date"), t)) {
      logger::Warningf("Left out of the feed, no valid date: %s", constants::DirPages + e->path);
      continue;
    }
    items.push_back({t, e});
  }
  // Newest first; pages of one date keep their path order.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.t > b.t; });
  // Cut only after sorting, so that the newest entries are the ones kept.
  if (items.size() > kFeedEntries) items.resize(kFeedEntries);

  std::string title = constants::SiteFeedTitle;
  if (title.empty()) {
    auto d = constants::Defaults.find("title");
    if (d != constants::Defaults.end()) title = d->second;
  }
  auto a = constants::Globals.find("author");
  std::string author = a != constants::Globals.end() && !a->second.empty() ? a->second : title;
  std::string b = XmlEscape(base);
  out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
  out += "  <title>" + XmlEscape(title) + "</title>\n";
  out += "  <id>" + b + "</id>\n";
  out += "  <link href=\"" + b + "\"/>\n";
  out += "  <link rel=\"self\" href=\"" + b + "feed.xml\"/>\n";
  // The front item is the newest. An empty feed gets 1970-01-01T00:00:00Z rather than the current
  // time, so its text stays the same between builds.
  out += "  <updated>" + FormatTime(items.empty() ? 0 : items.front().t) + "</updated>\n";
  out += "  <author><name>" + XmlEscape(author) + "</name></author>\n";
  for (const Item& it : items) {
    // The address also serves as the entry's id, so a page whose output path changes appears to
    // feed readers as a new entry.
    std::string link = XmlEscape(base + urlPath(it.e->OutputPath()));
    out += "  <entry>\n";
    out += "    <title>" + XmlEscape(var(*it.e, "title")) + "</title>\n";
    out += "    <link href=\"" + link + "\"/>\n";
    out += "    <id>" + link + "</id>\n";
    out += "    <updated>" + FormatTime(it.t) + "</updated>\n";
    std::string summary = var(*it.e, "description");
    if (!summary.empty()) out += "    <summary>" + XmlEscape(summary) + "</summary>\n";
    out += "  </entry>\n";
  }
  out += "</feed>\n";
  return {};
}

unsigned WriteSiteFiles(const SiteIndex& index, const std::string& outDir, bool replace) {
  unsigned failed = 0;
  struct File {
    bool wanted;
    const char* name;
    util::Error (*make)(const SiteIndex&, std::string&);
  };
  // Built on each call, so it follows the current settings. A further site file needs a row here
  // and a matching test in WantSiteFiles.
  const File files[] = {{constants::SiteSitemap, "sitemap.xml", MakeSitemap},
                        {!constants::SiteFeedFolder.empty(), "feed.xml", MakeFeed}};
  if (WantSiteFiles() && siteBase().empty()) {
    // Said once for both files: neither can be made without the address.
    std::string names;
    for (const File& f : files)
      if (f.wanted) names += std::string(names.empty() ? "" : " and ") + f.name;
    logger::ErrorErr("Unable to write " + names, noBase());
    return failed;
  }
  for (const File& f : files) {
    if (!f.wanted) continue;
    std::string text;
    // Plain joining: outDir must already end in "/".
    std::string path = outDir + f.name;
    // A text that cannot be made is logged and skipped; failed counts only failed writes.
    if (util::Error e = f.make(index, text)) {
      logger::ErrorErr(std::string("Unable to write ") + f.name, e);
      continue;
    }
    util::Error e;
    if (replace) {
      std::string old;
      // An unchanged file is left alone and keeps its modification time; one that cannot be read
      // is written anew.
      if (!util::ReadFile(path, old) && old == text) continue;
      e = util::ReplaceFile(path, text, 0666);
    } else {
      e = util::WriteFile(path, text, 0666);
    }
    if (e) {
      logger::ErrorErr(std::string("Unable to write ") + f.name, e);
      ++failed;
    }
  }
  return failed;
}

}  // namespace compiler
