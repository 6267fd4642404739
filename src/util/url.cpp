/*
 * Checks and encodes the parts of URLs. The encoders append to a string the caller owns, and both
 * PercentEncoded and AppendAttributeUrl go through AppendPercentEncoded with their own set of kept
 * bytes. ValidPort builds on PortDigits, which parses but does not check the range.
 */
#include "util/url.h"

#include <cctype>

namespace util {

std::string AbsoluteBase(std::string_view u) {
  size_t colon = u.find("://");
  if (colon == std::string_view::npos || colon == 0 || colon + 3 >= u.size() || u[colon + 3] == '/') return {};
  if (!std::isalpha(static_cast<unsigned char>(u[0]))) return {};
  for (size_t i = 1; i < colon; ++i) {
    char c = u[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  // The cast keeps bytes from 0x80 up from counting as negative and being refused with spaces and
  // control bytes.
  for (char c : u)
    if (static_cast<unsigned char>(c) <= ' ') return {};
  std::string out(u);
  if (out.back() != '/') out.push_back('/');
  return out;
}


int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendPercentEncoded(std::string& out, std::string_view s, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                keep.find(ch) != std::string_view::npos;
    if (kept) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The two halves of the byte index kHex: a space, 0x20, becomes "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::string PercentEncoded(std::string_view s, std::string_view keep) {
  std::string out;
  out.reserve(s.size());
  AppendPercentEncoded(out, s, keep);
  return out;
}

void AppendAttributeUrl(std::string& out, std::string_view s) {
  for (size_t from = 0;;) {
    size_t amp = s.find('&', from);
    // "%" is kept, so an existing "%20" is not encoded twice. With no "&" left, the count is npos
    // and the rest of s is taken.
    AppendPercentEncoded(out, s.substr(from, amp == std::string_view::npos ? amp : amp - from),
                         "-_.+!*(),%#@?=;:/$~'");
    if (amp == std::string_view::npos) break;
    out += "&amp;";
    from = amp + 1;
  }
}

bool PortDigits(std::string_view port, unsigned long& n) {
  // Five digits at most keep the sum below 100000, so it cannot overflow; n is untouched on
  // failure.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  n = 0;
  for (char c : port) n = n * 10 + static_cast<unsigned long>(c - '0');
  return true;
}

bool ValidPort(std::string_view port) {
  unsigned long n = 0;
  // "0" and "99999" parse but are refused here, while "00080" passes as 80.
  return PortDigits(port, n) && n >= 1 && n <= 65535;
}

}  // namespace util
