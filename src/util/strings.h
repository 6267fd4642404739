#pragma once
// Comparisons of text that ignore ASCII letter case, as protocols and file
// name extensions want them (Unicode folding is util::EqualFold).

#include <cstddef>
#include <string_view>

namespace util {

// The byte with an ASCII capital letter lowered.
constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when a and b are equal ignoring ASCII letter case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// True when s begins, or ends, with affix ignoring ASCII letter case.
bool StartsWithFoldASCII(std::string_view s, std::string_view affix);
bool EndsWithFoldASCII(std::string_view s, std::string_view affix);

// The number of single-byte insertions, deletions and substitutions that turn
// a into b; with foldASCII, bytes that differ only in ASCII letter case are
// the same.
size_t EditDistance(std::string_view a, std::string_view b, bool foldASCII = false);

}  // namespace util
