#pragma once
// Loads config.json into the settings registry. Either every given setting is
// applied or, on any read or decoding error, none is.

#include <string>

#include "util/error.h"

namespace configLoader {

// Reads and applies the file at path; does not log. The error names what failed.
util::Error Load(const std::string& path);

// Decodes and applies JSON text; the part of Load after the read.
util::Error LoadBytes(const std::string& data);

}  // namespace configLoader
