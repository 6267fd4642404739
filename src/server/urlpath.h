#pragma once
// Request targets to file names: percent-decoding, the checks that keep a
// request inside the served folder, path cleaning and HTTP dates.

#include <ctime>
#include <string>
#include <string_view>

#include "util/result.h"

namespace server {

// The parts of a request target the server uses.
struct Target {
  std::string path;        // percent-decoded, starts with "/"
  std::string_view query;  // raw, without the "?"
};

// Splits target (origin form "/a/b?q", or absolute form "http://host/a/b?q")
// into its decoded path and raw query. The error says why the target is
// refused: not a path, a broken escape, a NUL byte, or a ".." segment (after
// decoding, so "%2e%2e" counts).
util::Status ParseTarget(std::string_view target, Target& out);

// The shortest equivalent of a path rooted at "/": no empty or "." segments,
// ".." removes the segment before it and never climbs above "/", no trailing
// slash except for "/" itself.
std::string CleanPath(std::string_view p);

// The extension of a URL path: from the last "." after the last "/" or "\" to
// the end, dot included; empty when there is none.
std::string_view PathExt(std::string_view p);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPDate(std::time_t t);
// Reads the three date forms HTTP allows (IMF-fixdate, RFC 850, asctime);
// false when s is none of them.
bool ParseHTTPDate(std::string_view s, std::time_t& out);

// Escapes a path for a Location header: every byte outside the unreserved and
// sub-delimiter characters, "/", ":" and "@" becomes %XX.
std::string EscapePath(std::string_view p);

}  // namespace server
