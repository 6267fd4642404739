#pragma once
// Writing one output file so that a reader never sees it half-written.

#include <string>
#include <string_view>

#include "util/error.h"

namespace compiler {

// Writes data to a fresh file beside path, made with the permission bits mode
// (before the umask), and renames it onto path. On failure path is untouched
// and the file beside it is removed.
util::Error ReplaceFile(const std::string& path, std::string_view data, unsigned mode);

}  // namespace compiler
