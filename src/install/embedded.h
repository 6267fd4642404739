#pragma once
// The starter site's files as the build carries them: one record per file,
// its path below src/install (so "embed/config.json") and its bytes. The
// table is generated from the files under src/install/embed/ at build time
// (cmake/embed.cmake) and sorted by path.

#include <cstddef>

namespace install {

struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

}  // namespace install
