#pragma once
// What the site generators of bench/tools share.

#include <string>

#include "util/fs.h"

// Writes text as the whole file at path, making the folders above it first.
inline bool put(const std::string& path, const std::string& text) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && util::MakeDir(path.substr(0, slash))) return false;
  return !util::WriteFile(path, text, 0666);
}
