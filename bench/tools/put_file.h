#pragma once
// What the site generators of bench/tools share.

#include <cstddef>
#include <string>

#include "util/fs.h"

// Writes text as the whole file at path, making the folders above it first.
inline bool put(const std::string& path, const std::string& text) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && !util::MakeDir(path.substr(0, slash)).ok()) return false;
  return util::WriteFile(path, text, 0666).ok();
}

// About size bytes of paragraphs of thirty of the eight words each, different
// for every seed.
inline std::string Sentences(unsigned long seed, size_t size, const char* const (&words)[8]) {
  std::string out;
  unsigned long x = seed * 6364136223846793005ul + 1442695040888963407ul;
  while (out.size() < size) {
    out += "<p>";
    for (int w = 0; w < 30; ++w) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      out.append(words[x % 8]).append(w == 29 ? ".</p>\n" : " ");
    }
  }
  return out;
}
