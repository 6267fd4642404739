#pragma once
// Page dates: the one reader of a page's date attribute, used by the feed,
// the sitemap, the lists' date order and the strict checks, and the [DATE/]
// placeholder that writes a date for readers or for machines.
//
// Two grammars. The plain one, which the feed and the sitemap have always
// read: "YYYY-MM-DD", or "YYYY-MM-DDThh:mm:ss" with optional fractions and
// "Z" or an offset "+hh:mm". With "site": {"dates": true} the wider one:
// also "YYYY-MM-DDThh:mm" (no seconds), an offset "+hh", "+hhmm" or "+hh:mm",
// and the YAML timestamps (one-digit month, day and hour, "t" or blanks
// between day and time, blanks before the zone, "z"). A time without a zone
// is UTC, as YAML reads it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "constants/features.h"

namespace compiler {

using constants::Features;

class Problems;
struct Shortcode;

// A date as the author wrote it, and the instant it stands for.
struct Date {
  std::chrono::sys_seconds instant{};     // the instant, UTC
  std::chrono::year_month_day day{};      // the day as written
  std::chrono::seconds clock{0};          // the time of day as written
  std::string fraction;                   // the digits after the seconds' ".", as written
  int offsetMinutes = 0;                  // east of UTC, as written
  bool hasTime = false;                   // a time of day was written
  bool hasOffset = false;                 // an offset was written (false: "Z", or no zone)
};

// Reads s; extended: the wider grammar. False for anything else, an
// impossible day (2023-02-29) or time included, and for a time that its
// offset moves out of the years 0000 to 9999.
bool ReadDate(std::string_view s, Date& out, bool extended);

// The plain grammar's instant in seconds since the epoch.
bool ParseDate(std::string_view s, int64_t& epoch);
// The grammar the settings ask for: the wider one with "dates", else the
// plain one.
bool ParsePageDate(const Features& f, std::string_view s, int64_t& epoch);
bool ParsePageDate(const Features& f, std::string_view s, Date& out);

// What a date that cannot be read is told with: the forms that are.
std::string DateFormsHint(const Features& f);

// The time as "YYYY-MM-DDThh:mm:ssZ"; the day alone as "YYYY-MM-DD". Empty
// for a time outside the years 0000 to 9999.
std::string FormatTime(int64_t epoch, bool dayOnly = false);

// The date for <time datetime="...">: "YYYY-MM-DD" for a day, else
// "YYYY-MM-DDThh:mm:ss" with up to three digits of fractions and the offset
// written ("+01:00") or "Z".
std::string MachineDate(const Date& d);

// The date through a strftime format, with the month and day names of the
// locale ("" or "C": English). False when the locale is not installed (the
// text is then made in English). A format of any length is written; a
// result longer than 1 MiB, or one conversion longer than 64 KiB (a field
// width such as "%99999Y"), is empty and sets *tooLong.
bool FormatDate(const Date& d, std::string_view format, const std::string& locale, std::string& out,
                bool* tooLong = nullptr);

// What the placeholder [DATE .../] (ph: its attributes) writes for the date
// text value: format="machine" gives MachineDate, format="..." that strftime
// format, and without it the "date_format" setting; without either, or for
// a date that cannot be read, the text as written. The "locale" setting
// chooses the names; one that is not installed is warned of once, in
// problems, and English is used.
std::string RenderDate(const Features& f, const Shortcode& ph, std::string_view value,
                       Problems* problems = nullptr);

}  // namespace compiler
