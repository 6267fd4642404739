/*
 * Compares text byte by byte, folding case through LowerASCII, so bytes outside A-Z must match
 * exactly. The prefix and suffix tests check the length before cutting s and leave the rest to
 * EqualFoldASCII.
 */
#include "util/strings.h"

#include <algorithm>
#include <vector>

namespace util {

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  return true;
}

bool StartsWithFoldASCII(std::string_view s, std::string_view affix) {
  return s.size() >= affix.size() && EqualFoldASCII(s.substr(0, affix.size()), affix);
}

bool EndsWithFoldASCII(std::string_view s, std::string_view affix) {
  return s.size() >= affix.size() && EqualFoldASCII(s.substr(s.size() - affix.size()), affix);
}

size_t EditDistance(std::string_view a, std::string_view b, bool foldASCII) {
  auto same = [foldASCII](char x, char y) { return foldASCII ? LowerASCII(x) == LowerASCII(y) : x == y; };
  // One row of the distance table is enough: row[j] is the cost of turning the part of a read so
  // far into the first j bytes of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, as the next column needs it as its diagonal.
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace util
