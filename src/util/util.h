#pragma once
// File-system helpers of the build: making folders, emptying the output folder
// and copying the includes.

#include <string>

#include "util/error.h"

namespace util {

// Creates dir and any missing parents with permission bits 0755. An existing
// folder is no error; an existing file of that name is.
Error MakeDir(const std::string& dir);

// Reads the whole file at path into out. A missing file, a folder or a read
// failure gives an error naming the path.
Error ReadFile(const std::string& path, std::string& out);

}  // namespace util
