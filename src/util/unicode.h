#pragma once
// Lower-casing of UTF-8 text by the Unicode simple case mapping. Bytes that are
// not valid UTF-8 are kept as they are.

#include <string>
#include <string_view>

namespace util {

std::string ToLower(std::string_view s);

// True when a and b are equal ignoring letter case (simple case folding).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace util

namespace util {

// The offset of the first byte of s that does not begin a well-formed UTF-8
// sequence; npos when all of s is valid UTF-8.
size_t FirstInvalidUTF8(std::string_view s);

}  // namespace util
