#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace compiler {

// A YAML block at the very start of a Markdown page: a first line "---" and
// every line up to the next line "---" or "...". Its top-level keys, lower-cased
// as a header tag's attribute names, become the page's variables.
struct FrontMatter {
  size_t end = 0;                                        // where the page's text begins after the block; 0: no block
  std::map<std::string, std::string> vars;               // scalars as their text, lists as "a, b"
  std::map<std::string, std::vector<std::string>> lists; // the items of every list value
  std::vector<std::string> notes;                        // values left out (nested mappings, aliases)
  std::map<std::string, size_t> places;                  // where each key's value begins in the page
  bool failed = false;                                   // the YAML cannot be read: vars is empty
  size_t errorAt = 0;                                    // then the offset in the page of the fault
  std::string error;                                     // and its message
};

// Reads the front matter of source when it has one (end stays 0 when not:
// no first line "---", or no closing line).
FrontMatter ReadFrontMatter(std::string_view source);

}  // namespace compiler
