#pragma once
// Loads config.json into the settings registry. Either every given setting is
// applied or, on any read or decoding error, none is.

#include <string>
#include <vector>

#include "util/result.h"
#include "constants/features.h"

namespace configLoader {

// Reads and applies the file at path; does not log. The error names what
// failed, with its line and column when the text is at fault. A value nested
// deeper than 512 objects and arrays is refused before it is built. When
// warnings is given, it receives one line for each member name that matches
// no key: always in "site" and "watch", and in the other sections and at the
// top level when the file turns strict on.
util::Status Load(const std::string& path, std::vector<std::string>* warnings = nullptr);

// Decodes and applies JSON text; the part of Load after the read.
util::Status LoadBytes(const std::string& data, std::vector<std::string>* warnings = nullptr);

// The "watch" and "site" sections of the settings in force (as the last Load
// left them), resolved: a switch that needs another one is off without it
// (front matter and highlighting need Markdown; pagination and taxonomies
// need lists). The build is handed this value and reads nothing else of
// those sections.
constants::Features ResolveFeatures();

}  // namespace configLoader
