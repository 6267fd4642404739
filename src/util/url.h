#pragma once
// The text rules of URLs, each written once: hex digits, percent-encoding and
// port numbers.

#include <string>
#include <string_view>

namespace util {

// The value of the hex digit c (either case), or -1.
int HexValue(char c);

// Appends s to out with every byte percent-encoded ("%2F", capital hex
// digits) but the ASCII letters and digits and the bytes of keep.
void AppendPercentEncoded(std::string& out, std::string_view s, std::string_view keep);
// s percent-encoded as AppendPercentEncoded does.
std::string PercentEncoded(std::string_view s, std::string_view keep);
// Appends the URL s as an HTML attribute value holds it: the bytes outside
// the characters URLs keep percent-encoded, "&" as a character reference.
void AppendAttributeUrl(std::string& out, std::string_view s);

// Whether port is written as a port number: one to five digits. n is set to
// its value then.
bool PortDigits(std::string_view port, unsigned long& n);
// Whether port names a port a server can listen on and a browser reach: a
// number from 1 to 65535, in digits.
bool ValidPort(std::string_view port);

// url ending in "/" when it is an absolute address ("scheme://host...", no
// blank or control byte), the form the feed, the sitemap and the preview's
// rewrite accept; empty otherwise.
std::string AbsoluteBase(std::string_view url);

}  // namespace util
