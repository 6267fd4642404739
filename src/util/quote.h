#pragma once
// Quoting text for messages.

#include <string>
#include <string_view>

namespace util {

// The text in double quotes, with backslash escapes for quotes, backslashes,
// control bytes and stray non-UTF-8 bytes; well-formed UTF-8 stays as it is.
std::string Quote(std::string_view s);
// True when s holds a control byte (below 0x20, or 0x7f).
bool HasControl(std::string_view s);
// s as it is, or quoted as above when it holds a control byte: a name shown
// in a line of text can then never break the line or start another.
std::string QuoteControl(std::string_view s);

}  // namespace util
