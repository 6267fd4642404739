// The Range and If-Range headers of a request fitted to a file: whatever the
// headers and the file's size, the choice is whole, unsatisfiable, or spans
// that lie inside the file and add up to no more than it.
//
// Input: bytes 0-7 give the file's size (little-endian, kept non-negative);
// the rest is the Range header, then after the first line feed the If-Range
// header.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "server/ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t raw = 0;
  std::memcpy(&raw, data, 8);
  const off_t fileSize = static_cast<off_t>(raw >> 1);
  std::string_view rest(reinterpret_cast<const char*>(data) + 8, size - 8);
  size_t nl = rest.find('\n');
  std::string_view range = rest.substr(0, nl);
  std::string_view ifRange = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);

  const std::time_t mtime = 1609556645;
  server::RangeChoice c = server::ChooseRanges(range, ifRange, fileSize, mtime);
  if (c.kind != server::RangeChoice::Parts) {
    if (!c.parts.empty()) std::abort();
    return 0;
  }
  if (c.parts.empty() || c.parts.size() > 64) std::abort();
  uint64_t total = 0;
  for (const server::ByteRange& br : c.parts) {
    if (br.first < 0 || br.first > br.last || br.last >= fileSize) std::abort();
    total += static_cast<uint64_t>(br.last - br.first + 1);
    if (server::ContentRange(br, fileSize).empty()) std::abort();
  }
  if (total > static_cast<uint64_t>(fileSize)) std::abort();
  return 0;
}
