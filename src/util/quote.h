#pragma once
// Quoting text for messages.

#include <string>
#include <string_view>

namespace util {

// The text in double quotes, with backslash escapes for quotes, backslashes,
// control bytes and stray non-UTF-8 bytes; well-formed UTF-8 stays as it is.
std::string Quote(std::string_view s);

}  // namespace util
