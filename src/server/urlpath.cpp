/*
 * Turns the text of HTTP requests into checked values and writes such values back as text: request
 * targets, URL paths and HTTP dates. ParseTarget refuses a ".." segment outright, while CleanPath
 * resolves one. The date functions share the English name tables, so neither depends on the
 * locale, and what FormatHTTPDate writes for 1970 or later ParseHTTPDate reads back. No state is
 * kept between calls.
 */
#include "server/urlpath.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/strings.h"
#include "util/url.h"

namespace server {

namespace {

constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Letter case counts: "nov" gives -1, which makeTime then refuses as a month.
int monthIndex(const char* name) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (std::strcmp(name, kMonths[i]) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Second 60 is let in for leap seconds, and timegm carries it into the next minute. Years before
// 1970 are refused, so a result of -1 can only mean failure.
bool makeTime(int year, int mon, int day, int h, int m, int s, std::time_t& out) {
  if (mon < 0 || day < 1 || day > 31 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60 || year < 1970) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  out = timegm(&tm);
  return out != static_cast<std::time_t>(-1);
}

}  // namespace

// The query is split off before decoding, so "/a%3Fb?c" gives the path "/a?b" and the still
// encoded query "c". After an error, out may hold a partly decoded path.
util::Status ParseTarget(std::string_view target, Target& out) {
  // The absolute form names the host too; only its path matters here.
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (util::StartsWithFoldASCII(target, scheme)) {
      target.remove_prefix(scheme.size());
      size_t slash = target.find_first_of("/?");
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      if (target.front() == '?') return util::Status("invalid request target");
      break;
    }
  }
  if (target.empty() || target.front() != '/') return util::Status("invalid request target");

  std::string_view raw = target;
  out.query = {};
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    raw = target.substr(0, q);
    out.query = target.substr(q + 1);
  }

  std::string& path = out.path;
  path.clear();
  path.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must lie inside raw, so a path ending in "%4" is an error rather than a read
      // past the end.
      int hi = i + 2 < raw.size() ? util::HexValue(raw[i + 1]) : -1;
      int lo = i + 2 < raw.size() ? util::HexValue(raw[i + 2]) : -1;
      if (hi < 0 || lo < 0) return util::Status("invalid URL escape");
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return util::Status("invalid URL path");
    path.push_back(c);
  }

  // A ".." segment has no business in a request for a file; refuse it rather
  // than guess what was meant.
  size_t start = 0;
  // Runs on the decoded path, so "%2e%2e" and "..%2F" are caught as well, while a name such as
  // "..a" passes.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start == 2 && path.compare(start, 2, "..") == 0) return util::Status("invalid URL path");
    start = end + 1;
  }
  return {};
}

// "/a/./b//../c/" gives "/a/c": the closing slash is dropped, and a ".." with nothing left to
// remove is ignored.
std::string CleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view seg = p.substr(start, end - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  out.reserve(p.size() + 1);
  for (std::string_view seg : parts) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) out.push_back('/');
  return out;
}

// "x.tar.gz" gives ".gz", and "/a.b/c" gives nothing because the search stops at the slash. The
// result points into p and lives no longer than its text.
std::string_view PathExt(std::string_view p) {
  for (size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return p.substr(i - 1);
  }
  return {};
}

std::string FormatHTTPDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[static_cast<size_t>(tm.tm_wday) % 7],
                tm.tm_mday, kMonths[static_cast<size_t>(tm.tm_mon) % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

bool ParseHTTPDate(std::string_view s, std::time_t& out) {
  if (s.size() > 64) return false;
  std::string text(s);
  const char* c = text.c_str();
  char mon[4] = {};
  int day = 0, year = 0, h = 0, m = 0, sec = 0, n = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (std::sscanf(c, "%*3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", &day, mon, &year, &h, &m, &sec, &n) == 6 &&
      n == static_cast<int>(text.size())) {
    return makeTime(year, monthIndex(mon), day, h, m, sec, out);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  n = 0;
  if (std::sscanf(c, "%*[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", &day, mon, &year, &h, &m, &sec, &n) == 6 &&
      n == static_cast<int>(text.size())) {
    // Two-digit years pivot at 70: 94 is 1994, 69 is 2069.
    year += year < 70 ? 2000 : 1900;
    return makeTime(year, monthIndex(mon), day, h, m, sec, out);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  n = 0;
  // A space in the format matches any run of blanks, which admits the padded day in "Nov  6".
  if (std::sscanf(c, "%*3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", mon, &day, &h, &m, &sec, &year, &n) == 6 &&
      n == static_cast<int>(text.size())) {
    return makeTime(year, monthIndex(mon), day, h, m, sec, out);
  }
  return false;
}

// "/" is listed so that separators survive; "?" and "%" are not, as ParseTarget would read them as
// a query or an escape.
std::string EscapePath(std::string_view p) { return util::PercentEncoded(p, "-._~!$&'()*+,;=:@/"); }

}  // namespace server
