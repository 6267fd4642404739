// The rewriting of the public address into the preview's own.

#include "server/preview.h"

#include <cctype>
#include <cstdio>

#include "server/site.h"

namespace server {

bool RewritableType(std::string_view type) {
  std::string_view mime = type.substr(0, type.find(';'));
  return mime.starts_with("text/") || mime.ends_with("/xml") || mime.ends_with("+xml") || mime.ends_with("/json") ||
         mime.ends_with("+json") || mime == "application/javascript";
}

namespace {

// Whether c continues a host name or a path segment, so that the address
// before it is only the start of another one ("https://example.org" in
// "https://example.org.evil/", "https://example.org:8443/").
bool continuesName(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' || c == '@' ||
         c == '~' || c == '%';
}

}  // namespace

bool RewriteLinks(const Site& site, std::string& body) {
  if (!site.publicBase || site.previewBase.empty()) return false;
  std::string base = site.publicBase->Get();
  if (base.empty()) return false;
  // Matched without the closing "/", which then comes from the text.
  std::string_view from = base;
  std::string_view to = site.previewBase;
  if (from.back() == '/') from.remove_suffix(1);
  if (!to.empty() && to.back() == '/') to.remove_suffix(1);
  size_t at = body.find(from);
  if (at == std::string::npos) return false;
  std::string out;
  out.reserve(body.size());
  size_t done = 0;
  bool changed = false;
  for (; at != std::string::npos; at = body.find(from, at)) {
    size_t end = at + from.size();
    if (end < body.size() && continuesName(body[end])) {
      ++at;  // another match may begin inside this one
      continue;
    }
    out.append(body, done, at - done);
    out.append(to);
    done = at = end;
    changed = true;
  }
  if (!changed) return false;
  out.append(body, done, std::string::npos);
  body = std::move(out);
  return true;
}

std::string BodyTag(std::string_view body) {
  // FNV-1a, 64 bits, with the length beside it.
  uint64_t h = 14695981039346656037ull;
  for (char c : body) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "\"p%zx-%016llx\"", body.size(), static_cast<unsigned long long>(h));
  return buf;
}

bool TagMatches(std::string_view header, std::string_view tag, bool anyStar) {
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view one = header.substr(0, comma);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    if (anyStar && one == "*") return true;
    if (one.starts_with("W/")) one.remove_prefix(2);
    if (one == tag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace server
