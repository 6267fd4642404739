#pragma once
// Byte ranges: which parts of a file a request's Range and If-Range headers
// ask for, fitted to the file's size.

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// An inclusive span of a file's bytes.
struct ByteRange {
  off_t first = 0, last = 0;
};

// What to send of a file of a known size.
struct RangeChoice {
  enum Kind { Whole, Parts, Unsatisfiable } kind = Whole;
  std::vector<ByteRange> parts;  // with Parts: one or more, in the asked order
};

// Chooses from the Range header (empty: none) and the If-Range header (empty:
// none) for a file of size bytes last modified at mtime (0: unknown, so an
// If-Range never matches). A header in another unit than bytes is ignored
// (the whole file); a byte-range set that cannot be read, or ranges that all
// fall outside the file, are unsatisfiable; too many ranges, or overlapping
// ones adding up to more than the file, get the whole file. Positions too
// large for a number stand for the largest one.
RangeChoice ChooseRanges(std::string_view range, std::string_view ifRange, off_t size, std::time_t mtime);

// "bytes 0-99/1000".
std::string ContentRange(const ByteRange& br, off_t size);

}  // namespace server
