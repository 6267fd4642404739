// Reading a Range header and fitting its ranges to a file.

#include "server/ranges.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "server/urlpath.h"
#include "util/strings.h"

namespace server {

namespace {

// Above this many ranges a request gets the whole file instead.
constexpr size_t kMaxRanges = 64;

// One range of a Range header; first < 0 asks for the last `last` bytes,
// last < 0 for everything from first on.
struct AskedRange {
  int64_t first = 0, last = -1;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A position of any length: past what a file can hold it stands for the
// largest one, which is as far out of every file as the number written.
bool number(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  return true;
}

enum class Parsed { Ranges, Malformed, OtherUnit };

// Reads "bytes=0-1, 5-, -3". A header in a unit other than bytes (or in no
// unit) is not for this server to read; a byte-range set that cannot be
// read is malformed.
Parsed parseRanges(std::string_view h, std::vector<AskedRange>& out) {
  h = trim(h);
  size_t eq = h.find('=');
  if (eq == std::string_view::npos || !util::EqualFoldASCII(trim(h.substr(0, eq)), "bytes")) return Parsed::OtherUnit;
  h.remove_prefix(eq + 1);
  while (!h.empty()) {
    size_t comma = h.find(',');
    std::string_view spec = trim(h.substr(0, comma));
    h = comma == std::string_view::npos ? std::string_view() : h.substr(comma + 1);
    if (spec.empty()) continue;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return Parsed::Malformed;
    std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    AskedRange r;
    if (a.empty()) {
      if (!number(b, r.last)) return Parsed::Malformed;
      r.first = -1;
    } else {
      if (!number(a, r.first)) return Parsed::Malformed;
      if (!b.empty() && (!number(b, r.last) || r.last < r.first)) return Parsed::Malformed;
    }
    out.push_back(r);
  }
  return out.empty() ? Parsed::Malformed : Parsed::Ranges;
}

// The asked ranges that fall inside a file of the given size.
RangeChoice fitRanges(const std::vector<AskedRange>& asked, off_t size) {
  RangeChoice c;
  if (asked.empty() || asked.size() > kMaxRanges) return c;
  uint64_t total = 0;
  for (auto [first, last] : asked) {
    ByteRange br;
    if (first < 0) {
      // "-N": the last N bytes.
      if (last <= 0 || size == 0) continue;
      br.first = std::max<off_t>(0, size - static_cast<off_t>(last));
      br.last = size - 1;
    } else {
      if (static_cast<off_t>(first) >= size) continue;
      br.first = static_cast<off_t>(first);
      br.last = (last < 0 || static_cast<off_t>(last) >= size) ? size - 1 : static_cast<off_t>(last);
    }
    c.parts.push_back(br);
    total += static_cast<uint64_t>(br.last - br.first + 1);
  }
  if (c.parts.empty()) {
    c.kind = RangeChoice::Unsatisfiable;
  } else if (total > static_cast<uint64_t>(size)) {
    // Overlapping ranges that add up to more than the file: send it whole.
    c.parts.clear();
  } else {
    c.kind = RangeChoice::Parts;
  }
  return c;
}

}  // namespace

RangeChoice ChooseRanges(std::string_view range, std::string_view ifRange, off_t size, std::time_t mtime) {
  if (range.empty()) return {};
  std::vector<AskedRange> asked;
  switch (parseRanges(range, asked)) {
    case Parsed::OtherUnit: return {};
    case Parsed::Malformed: return {RangeChoice::Unsatisfiable, {}};
    case Parsed::Ranges: break;
  }
  if (!ifRange.empty()) {
    // Ranges of an older copy would mix two versions: send the whole file
    // unless the client's copy is this one.
    std::time_t when = 0;
    if (!ParseHTTPDate(ifRange, when) || when != mtime) return {};
  }
  return fitRanges(asked, size);
}

std::string ContentRange(const ByteRange& br, off_t size) {
  return "bytes " + std::to_string(br.first) + "-" + std::to_string(br.last) + "/" + std::to_string(size);
}

}  // namespace server
