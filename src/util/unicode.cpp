/*
 * Lower-cases and checks UTF-8 text one sequence at a time. ToLower runs each non-ASCII character
 * through decode, lowerRune and, if it changed, encode; EqualFold compares two such results.
 * FirstInvalidUTF8 shares decode, so both agree on what counts as valid.
 */
#include "util/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace util {

namespace {

struct LowerPair {
  uint32_t from;
  uint32_t to;
};

// Must stay sorted by from, because lowerRune does a binary search on it.
constexpr LowerPair kLower[] = {
#include "util/unicode_lower_table.inc"
};

uint32_t lowerRune(uint32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  const LowerPair* end = kLower + sizeof(kLower) / sizeof(kLower[0]);
  const LowerPair* it = std::lower_bound(kLower, end, r, [](const LowerPair& p, uint32_t v) { return p.from < v; });
  // lower_bound stops at the first entry not below r, which may be for a larger code point; r then
  // has no mapping and comes back unchanged.
  return (it != end && it->from == r) ? it->to : r;
}

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, or 0
// when the bytes there are not valid UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included).
size_t decode(std::string_view s, size_t i, uint32_t& r) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The bounds test precedes the read, so a sequence cut off by the end of s is refused without
  // reading past it.
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) {
    r = c;
    return 1;
  }
  // Leads 0xC0 and 0xC1 are left out since they could only begin overlong forms of ASCII. C3 89
  // gives (3 << 6) | 9 = 0xC9.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    r = (uint32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    r = (uint32_t(c & 0x0F) << 12) | (uint32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    r = (uint32_t(c & 0x07) << 18) | (uint32_t(b(1) & 0x3F) << 12) | (uint32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

void encode(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    uint32_t r = 0;
    size_t n = decode(s, i, r);
    if (n == 0) {
      out += s[i];  // not UTF-8: kept as it is
      ++i;
      continue;
    }
    uint32_t low = lowerRune(r);
    // A mapped character may take a different number of bytes than its source, so the output
    // length can differ from that of s.
    if (low == r)
      out.append(s.substr(i, n));
    else
      encode(out, low);
    i += n;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

}  // namespace util

namespace util {

size_t FirstInvalidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time.
    uint64_t word;
    // The mask tests the top bit of every byte, so byte order does not matter, and memcpy allows
    // any alignment. A block holding a non-ASCII byte falls through to the single steps below.
    if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t r;
    size_t n = decode(s, i, r);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

}  // namespace util
