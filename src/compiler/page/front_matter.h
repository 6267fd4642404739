#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace compiler {

// A YAML block at the very start of a Markdown page (after a byte-order mark,
// which counts for nothing): a first line "---" and every line up to the next
// line "---" or "..." (blanks may end each of these lines). Its top-level keys,
// lower-cased as a header tag's attribute names, become the page's variables.
struct FrontMatter {
  // A value or key left out (a nested collection, an alias), where it begins
  // in the page.
  struct Note {
    size_t at = 0;
    std::string text;
  };
  size_t end = 0;                                        // where the page's text begins after the block; 0: no block
  std::map<std::string, std::string> vars;               // scalars as their text, lists as "a, b"
  std::map<std::string, std::vector<std::string>> lists; // the items of every list value
  std::vector<Note> notes;                               // values left out
  std::map<std::string, size_t> places;                  // where each key's value begins in the page
  bool failed = false;                                   // the YAML cannot be read: vars is empty
  size_t errorAt = 0;                                    // then the offset in the page of the fault
  std::string error;                                     // and its message
  bool unclosed = false;  // a first line "---" that no line closes: no block (end is 0), the page is text
};

// The length of the byte-order mark text starts with, or 0.
size_t ByteOrderMark(std::string_view text);

// True when text may start with front matter: its first line begins "---"
// (after a byte-order mark). A cheap test before ReadFrontMatter.
bool MayHoldFrontMatter(std::string_view text);

// Reads the front matter of source when it has one (end stays 0 when not:
// no first line "---", or no closing line).
FrontMatter ReadFrontMatter(std::string_view source);

}  // namespace compiler
