#include "compiler/site/dates.h"

#include <locale.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "compiler/markup/diagnostics.h"
#include "compiler/markup/shortcodes.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/quote.h"
#include "util/strings.h"

namespace compiler {

namespace {

using namespace std::chrono;

// The first and last second that four-digit years can write.
constexpr sys_seconds kFirst = sys_days{year{0} / January / 1};
constexpr sys_seconds kLast = sys_days{year{9999} / December / 31} + hours{23} + minutes{59} + seconds{59};

// The most bytes one formatted date may take, and one conversion of it
// (a field width can make "%9999999Y" as long as it likes).
constexpr size_t kMaxFormatted = 1 << 20;
constexpr size_t kMaxConversion = 64 << 10;

// Reads s from the left.
struct Reader {
  std::string_view s;
  size_t i = 0;

  bool done() const { return i == s.size(); }
  bool at(char c) const { return i < s.size() && s[i] == c; }
  bool eat(char c) {
    if (!at(c)) return false;
    ++i;
    return true;
  }
  bool blank() const { return at(' ') || at('\t'); }
  // From least to most digits, as many as there are; false for fewer.
  bool number(size_t least, size_t most, int& out) {
    size_t n = 0;
    out = 0;
    while (n < most && i < s.size() && s[i] >= '0' && s[i] <= '9') {
      out = out * 10 + (s[i++] - '0');
      ++n;
    }
    return n >= least;
  }
};

// The zone after a time: "Z", an offset, or (wider grammar) nothing, which
// is UTC; blanks before it in the wider grammar.
bool readZone(Reader& r, Date& d, bool extended) {
  if (extended && r.blank()) {
    while (r.blank()) ++r.i;
    if (r.done()) return false;  // blanks lead to a zone
  }
  if (r.done()) return extended;
  if (r.eat('Z') || (extended && r.eat('z'))) return r.done();
  bool east = r.at('+');
  if (!r.eat('+') && !r.eat('-')) return false;
  int oh = 0, om = 0;
  if (!r.number(extended ? 1 : 2, 2, oh)) return false;
  if (!extended) {
    if (!r.eat(':') || !r.number(2, 2, om)) return false;
  } else if (!r.done()) {
    r.eat(':');
    if (!r.number(2, 2, om)) return false;
  }
  if (!r.done() || oh > 23 || om > 59) return false;
  d.hasOffset = true;
  d.offsetMinutes = (east ? 1 : -1) * (oh * 60 + om);
  return true;
}

}  // namespace

bool ReadDate(std::string_view s, Date& out, bool extended) {
  Reader r{s};
  Date d;
  int y = 0, mo = 0, dd = 0;
  size_t two = extended ? 1 : 2;
  if (!r.number(4, 4, y) || !r.eat('-') || !r.number(two, 2, mo) || !r.eat('-') || !r.number(two, 2, dd)) return false;
  d.day = year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(dd)};
  if (!d.day.ok()) return false;
  if (!r.done()) {
    if (r.eat('T') || (extended && r.eat('t'))) {
    } else if (extended && r.blank()) {
      while (r.blank()) ++r.i;
    } else {
      return false;
    }
    int h = 0, mi = 0, sec = 0;
    if (!r.number(two, 2, h) || !r.eat(':') || !r.number(2, 2, mi)) return false;
    bool hasSeconds = r.at(':');
    if (hasSeconds || !extended) {
      if (!r.eat(':') || !r.number(2, 2, sec)) return false;
    }
    if (hasSeconds && r.eat('.')) {
      size_t start = r.i;
      while (r.i < s.size() && s[r.i] >= '0' && s[r.i] <= '9') ++r.i;
      if (r.i == start) return false;
      d.fraction.assign(s.substr(start, r.i - start));
    }
    if (h > 23 || mi > 59 || sec > 59) return false;
    d.hasTime = true;
    d.clock = hours{h} + minutes{mi} + seconds{sec};
    if (!readZone(r, d, extended)) return false;
  }
  d.instant = sys_days{d.day} + d.clock - minutes{d.offsetMinutes};
  if (d.instant < kFirst || d.instant > kLast) return false;
  out = std::move(d);
  return true;
}

bool ParseDate(std::string_view s, int64_t& epoch) {
  Date d;
  if (!ReadDate(s, d, false)) return false;
  epoch = d.instant.time_since_epoch().count();
  return true;
}

bool ParsePageDate(const Features& f, std::string_view s, Date& out) { return ReadDate(s, out, f.SiteDates); }

bool ParsePageDate(const Features& f, std::string_view s, int64_t& epoch) {
  Date d;
  if (!ParsePageDate(f, s, d)) return false;
  epoch = d.instant.time_since_epoch().count();
  return true;
}

std::string DateFormsHint(const Features& f) {
  if (!f.SiteDates) return "expected YYYY-MM-DD, or YYYY-MM-DDThh:mm:ss with Z or an offset such as +01:00";
  return "expected YYYY-MM-DD, YYYY-MM-DDThh:mm or YYYY-MM-DDThh:mm:ss with Z or an offset such as +01:00, "
         "or a YAML timestamp such as 2024-01-05 10:30:00 +01:00";
}

std::string FormatTime(int64_t epoch, bool dayOnly) {
  sys_seconds t{seconds{epoch}};
  if (t < kFirst || t > kLast) return {};
  sys_days dp = floor<days>(t);
  year_month_day ymd{dp};
  hh_mm_ss hms{t - dp};
  char buf[32];
  int y = static_cast<int>(ymd.year());
  unsigned m = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
  if (dayOnly) snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
  else
    snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", y, m, d, static_cast<int>(hms.hours().count()),
             static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string MachineDate(const Date& d) {
  char buf[64];
  int y = static_cast<int>(d.day.year());
  unsigned m = static_cast<unsigned>(d.day.month()), dd = static_cast<unsigned>(d.day.day());
  if (!d.hasTime) {
    snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, dd);
    return buf;
  }
  hh_mm_ss hms{d.clock};
  snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", y, m, dd, static_cast<int>(hms.hours().count()),
           static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  if (!d.fraction.empty()) out += "." + d.fraction.substr(0, 3);
  if (!d.hasOffset) return out + "Z";
  int off = d.offsetMinutes < 0 ? -d.offsetMinutes : d.offsetMinutes;
  snprintf(buf, sizeof buf, "%c%02d:%02d", d.offsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
  return out + buf;
}

namespace {

// The locales asked for so far, made once each and kept for the process;
// null for one that is not installed.
struct Locales {
  std::mutex mu;
  std::map<std::string, locale_t> made;
  ~Locales() {
    for (auto& [name, loc] : made)
      if (loc) ::freelocale(loc);
  }
};

locale_t localeNamed(const std::string& name) {
  static Locales locales;
  std::lock_guard lock(locales.mu);
  auto it = locales.made.find(name);
  if (it != locales.made.end()) return it->second;
  // "" is English, never the process's environment.
  locale_t loc = ::newlocale(LC_ALL_MASK, name.empty() ? "C" : name.c_str(), static_cast<locale_t>(nullptr));
  locales.made.emplace(name, loc);
  return loc;
}

locale_t englishLocale() { return localeNamed("C"); }

// Where the letter of the conversion that begins with the "%" at f[at]
// stands, as strftime reads it: past its flags, field width and E or O
// modifier; f.size() when the format ends first.
size_t conversionLetter(std::string_view f, size_t at) {
  size_t i = at + 1;
  while (i < f.size() && std::string_view("_-0^#").find(f[i]) != std::string_view::npos) ++i;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
  if (i < f.size() && (f[i] == 'E' || f[i] == 'O')) ++i;
  return i;
}

}  // namespace

bool FormatDate(const Date& d, std::string_view format, const std::string& locale, std::string& out,
                bool* tooLong) {
  out.clear();
  if (tooLong) *tooLong = false;
  locale_t loc = localeNamed(locale);
  bool found = loc != nullptr;
  if (!loc) loc = englishLocale();
  sys_days dp{d.day};
  hh_mm_ss hms{d.clock};
  struct tm tm {};
  tm.tm_year = static_cast<int>(d.day.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(d.day.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(d.day.day()));
  tm.tm_hour = static_cast<int>(hms.hours().count());
  tm.tm_min = static_cast<int>(hms.minutes().count());
  tm.tm_sec = static_cast<int>(hms.seconds().count());
  tm.tm_wday = static_cast<int>(weekday{dp}.c_encoding());
  tm.tm_yday = static_cast<int>((dp - sys_days{d.day.year() / January / 1}).count());
  tm.tm_isdst = 0;
  tm.tm_gmtoff = d.offsetMinutes * 60L;
  tm.tm_zone = d.hasOffset ? "" : "UTC";
  if (format.empty()) return found;
  // A NUL in the format ends it there, as strftime would read it.
  format = format.substr(0, format.find('\0'));
  // Text is copied as it is and each conversion made on its own, so that a
  // format of any length is written in one pass. A byte after the
  // conversion tells an empty result ("%p" in some locales) from a buffer too
  // small, and is cut off again.
  std::string spec, piece;
  for (size_t at = 0; at < format.size();) {
    size_t pct = format.find('%', at);
    out.append(format.substr(at, pct - at));
    if (pct == std::string_view::npos) break;
    size_t letter = conversionLetter(format, pct);
    // A conversion cut off by the end of the format is written as strftime
    // writes it there, with nothing after it.
    bool cut = letter == format.size();
    at = cut ? letter : letter + 1;
    spec.assign(format.substr(pct, at - pct));
    if (!cut) spec.push_back('\x01');
    size_t n = 0;
    for (size_t room = 64; n == 0 && room <= kMaxConversion; room *= 4) {
      piece.resize(room);
      n = ::strftime_l(piece.data(), piece.size(), spec.c_str(), &tm, loc);
    }
    if (cut) {
      out.append(piece, 0, n);
      break;
    }
    if (n == 0 || out.size() + n - 1 > kMaxFormatted) {
      out.clear();
      if (tooLong) *tooLong = true;
      return found;
    }
    out.append(piece, 0, n - 1);
  }
  if (out.size() > kMaxFormatted) {
    out.clear();
    if (tooLong) *tooLong = true;
  }
  return found;
}

std::string RenderDate(const Features& features, const Shortcode& ph, std::string_view value,
                       Problems* problems) {
  Date d;
  if (!ParsePageDate(features, value, d)) return std::string(value);
  auto f = ph.attributes.find("format");
  const std::string& format = f != ph.attributes.end() ? f->second : features.SiteDateFormat;
  if (format.empty()) return std::string(value);
  if (util::EqualFoldASCII(format, "machine")) return MachineDate(d);
  std::string out;
  bool tooLong = false;
  static std::mutex mu;
  if (!FormatDate(d, format, features.SiteLocale, out, &tooLong) && problems) {
    static std::set<std::string> told;
    std::lock_guard lock(mu);
    if (told.insert(features.SiteLocale).second) {
      std::string msg = "The locale " + util::Quote(features.SiteLocale) +
                        " is not installed on this system: dates are written in English";
      problems->Shown(Severity::Warning, msg, "warning: " + msg);
    }
  }
  if (tooLong && problems) {
    // Said once per format, which may be a page's own or the setting.
    static std::set<std::string> told;
    std::lock_guard lock(mu);
    if (told.insert(format).second) {
      std::string msg = "A date format of " + std::to_string(format.size()) +
                        " bytes writes more than 1 MiB for one date: the date is left empty";
      problems->Shown(Severity::Warning, msg, "warning: " + msg);
    }
  }
  return out;
}

}  // namespace compiler
