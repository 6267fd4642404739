/*
 * Maps a file extension, or failing that the first bytes of a body, to a Content-Type. The two
 * lookups are independent and keep no state. Each returns a view of a string literal, or an empty
 * view for an unknown extension, so a result stays valid for the whole run.
 */
#include "server/mime.h"

#include <array>
#include <utility>

#include "util/strings.h"

namespace server {

namespace {

constexpr std::string_view kHTML = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kXML = "text/xml; charset=utf-8";

constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kTypes{{
    {".html", kHTML},
    {".htm", kHTML},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".xml", kXML},
    {".txt", kText},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".ico", "image/vnd.microsoft.icon"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".pdf", "application/pdf"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mp3", "audio/mpeg"},
    {".wasm", "application/wasm"},
    {".zip", "application/zip"},
}};


bool isHTMLSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// A tag name that opens an HTML document or fragment, matched without regard to
// case and followed by a space or ">", the way browsers recognise HTML.
bool startsHTML(std::string_view d) {
  static constexpr std::array<std::string_view, 17> kTags{
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR", "<P", "<!--"};
  for (std::string_view tag : kTags) {
    // A tag that ends the data is not a match: the byte after it must exist, which also keeps the
    // index below in range.
    if (d.size() <= tag.size()) continue;
    if (!util::EqualFoldASCII(d.substr(0, tag.size()), tag)) continue;
    char next = d[tag.size()];
    // On a mismatch the loop goes on, since a short tag can be the start of a longer one: "<br>"
    // fails at "<B" because "r" follows, then matches "<BR".
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

// Bytes that never occur in text: control characters other than tab, line
// feed, vertical tab, form feed, carriage return and escape.
bool isBinaryByte(unsigned char c) {
  // Bytes from 0x80 up pass, so UTF-8 such as C3 A9 still counts as text.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string_view TypeByExtension(std::string_view ext) {
  for (const auto& [e, type] : kTypes) {
    if (util::EqualFoldASCII(e, ext)) return type;
  }
  return {};
}

std::string_view DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);

  // Only the HTML and XML checks skip leading whitespace; the signatures below must start at byte
  // 0 of data.
  std::string_view trimmed = data;
  while (!trimmed.empty() && isHTMLSpace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  if (startsHTML(trimmed)) return kHTML;
  if (trimmed.starts_with("<?xml")) return kXML;

  if (data.starts_with("%PDF-")) return "application/pdf";
  if (data.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (data.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (data.starts_with("GIF87a") || data.starts_with("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF chunk's size and are not compared; 14 is 8 plus the six letters.
  if (data.size() >= 14 && data.starts_with("RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
  if (data.starts_with("wOFF")) return "font/woff";
  if (data.starts_with("wOF2")) return "font/woff2";
  // The explicit length keeps the leading NUL; without it the view would be empty and match every
  // input.
  if (data.starts_with(std::string_view("\0asm", 4))) return "application/wasm";
  // Byte order marks come before the scan, because ASCII characters in UTF-16 contain zero bytes,
  // which it would take for binary.
  if (data.starts_with("\xEF\xBB\xBF")) return kText;
  if (data.starts_with("\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (data.starts_with("\xFF\xFE")) return "text/plain; charset=utf-16le";

  for (char c : data) {
    if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  // Empty data also ends here, as plain text.
  return kText;
}

}  // namespace server
