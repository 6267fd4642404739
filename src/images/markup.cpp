// Markup: the <picture> element of a set of copies.

#include <string>

#include "images/images.h"

namespace images {
namespace {

// Works byte by byte; UTF-8 text passes unharmed, since the five characters replaced are ASCII and
// never occur inside a longer sequence.
void Escaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// Only value is escaped: key goes out as given, so it must be a plain attribute name.
void Attr(std::string& out, std::string_view key, std::string_view value) {
  out += ' ';
  out += key;
  out += "=\"";
  Escaped(out, value);
  out += '"';
}

// "cat-480.webp 480w, cat-960.webp 960w": the copies of one format.
std::string Srcset(const Set& set, Format f) {
  std::string s;
  for (const Copy& c : set.copies) {
    if (c.format != f) continue;
    if (!s.empty()) s += ", ";
    s += c.name;
    s += ' ';
    s += std::to_string(c.width);
    s += 'w';
  }
  return s;
}

}  // namespace

std::string Markup(const Set& set, const MarkupOptions& options) {
  const Copy* widest = nullptr;
  bool webp = false;
  for (const Copy& c : set.copies) {
    // Only copies in the source's format compete, so src does not need WebP support unless the
    // source itself is WebP. The comparison is strict: at equal widths the first copy stays.
    if (c.format == set.source && (!widest || c.width > widest->width)) widest = &c;
    if (c.format == Format::webp) webp = true;
  }
  std::string out = "<picture>";
  // For a WebP source the img's own srcset lists the WebP copies already.
  if (webp && set.source != Format::webp) {
    out += "<source";
    Attr(out, "type", MimeType(Format::webp));
    Attr(out, "srcset", Srcset(set, Format::webp));
    Attr(out, "sizes", options.sizes);
    out += '>';
  }
  out += "<img";
  // Without a copy in the source's format there is nothing to point src at, and the img keeps just
  // alt, class and the loading hints.
  if (widest) {
    Attr(out, "src", widest->name);
    Attr(out, "srcset", Srcset(set, set.source));
    Attr(out, "sizes", options.sizes);
    Attr(out, "width", std::to_string(widest->width));
    Attr(out, "height", std::to_string(widest->height));
  }
  Attr(out, "alt", options.alt);
  if (!options.className.empty()) Attr(out, "class", options.className);
  Attr(out, "loading", "lazy");
  Attr(out, "decoding", "async");
  out += "></picture>";
  return out;
}

}  // namespace images
