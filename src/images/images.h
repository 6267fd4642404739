#pragma once
// Pictures sized at build time: a JPEG, PNG or WebP source becomes copies at
// the widths asked for, in its own format and in WebP, each with the source's
// EXIF orientation applied and its metadata dropped but for the colour
// profile. The codecs and the resampler (Lanczos 3, with the JPEG decoder's
// own shrink where a copy is far smaller) are libvips'. Nothing here throws:
// every failure is a value naming the picture.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace images {

enum class Format { jpeg, png, webp };

// "image/jpeg", "image/png", "image/webp".
std::string_view MimeType(Format f);

struct Options {
  // The widths asked for, in pixels. A width past the source's is capped at
  // the source's (a picture is never enlarged), and equal widths are made
  // once; none at all means one copy at the source's width.
  std::vector<int> widths;
  int quality = 80;  // JPEG and WebP, 1 to 100
  bool webp = true;  // a WebP copy at each width too (a WebP source has those already)
  // A source of more pixels is refused before it is decoded: a small file can
  // claim a huge picture, and would hold a page worker for minutes.
  std::int64_t maxPixels = 250'000'000;
};

struct Copy {
  std::string name;  // the source's name with "-<width>" before its extension: cat-480.jpg
  Format format = Format::jpeg;
  int width = 0;
  int height = 0;
  std::string data;            // the encoded picture (Resize)
  std::filesystem::path file;  // where the cache keeps it (Cache::Get; data is then empty)
};

struct Set {
  Format source = Format::jpeg;
  int width = 0;  // the source's, once its orientation is applied
  int height = 0;
  std::vector<Copy> copies;  // by width, and at one width the source format first
};

// A value or the reason there is none, as "cat.jpg: not a JPEG, PNG or WebP picture".
template <typename T>
using Result = util::Result<T>;

// The copies of one source picture, made in memory. name is the source's name
// as pages refer to it ("photos/cat.jpg"); the copies' names keep its folder.
Result<Set> Resize(std::string_view bytes, std::string_view name, const Options& options);

// The name of a copy: cat.jpg at 480 is cat-480.jpg in the source's format
// (its extension as written) and cat-480.webp in WebP.
std::string CopyName(std::string_view name, int width, Format f, bool sourceFormat);

// The decodes of source pictures since the program started (Resize decodes
// its source once per width, each time shrunk as it is read, and so does
// every cache miss): a build whose pictures are all cached adds none.
std::uint64_t Decodes();

struct MarkupOptions {
  std::string alt;             // written as given: "" only for a decorative picture
  std::string sizes = "100vw";
  std::string className;       // the img's class, none when empty
};

// <picture> with a WebP <source> and the <img> in the source's format, its
// src the widest copy and its width and height that copy's; every attribute
// value HTML-escaped. A WebP source gets no <source>.
std::string Markup(const Set& set, const MarkupOptions& options);

}  // namespace images
