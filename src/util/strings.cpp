/*
 * Compares byte by byte through LowerASCII; the prefix and suffix tests cut a slice as long as
 * affix and leave the rest to EqualFoldASCII.
 */
#include "util/strings.h"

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
  // Without the size test first, the subtraction would wrap around.
  return s.size() >= affix.size() && EqualFoldASCII(s.substr(s.size() - affix.size()), affix);
}

}  // namespace util
