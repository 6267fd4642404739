#pragma once
// The JSON text of config.json read into values that keep their places in the
// text, for the decoder's messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace configLoader {

// A decoded JSON value that keeps every member of an object in file order,
// duplicates included, so that "the later member counts" can be applied.
struct Value {
  enum class Type { Null, Bool, Int, Float, String, Array, Object };
  Value() = default;
  explicit Value(Type t) : type(t) {}
  Type type = Type::Null;
  size_t pos = 0;  // byte offset of the value's first character in the text
  bool isInt32 = false;
  bool b = false;
  int64_t i = 0;
  std::string str;
  std::vector<std::pair<std::string, Value>> members;
  std::vector<size_t> keyPos;  // where each member's name starts, beside members
};

// Reads the whole text into root. The error names the place of the fault
// ("line L, column C: ...") and the fault in plain words; a value nested
// deeper than 512 objects and arrays, or a NUL byte, is refused before it is
// built.
util::Status ReadJson(const std::string& text, Value& root);

// The line and column of the byte at offset in text; columns count characters.
std::pair<size_t, size_t> LineColumn(std::string_view text, size_t offset);
// "line L, column C" of the byte at offset.
std::string PlaceOf(std::string_view text, size_t offset);

}  // namespace configLoader
