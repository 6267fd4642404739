// The server's mapping from a request target to a file: whatever the target,
// an accepted path cleans to one rooted at "/" that never climbs above it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/urlpath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);
  server::Target t;
  if (!server::ParseTarget(target, t).ok()) return 0;  // refused: nothing is served
  if (t.path.empty() || t.path[0] != '/') std::abort();
  if (t.path.find('\0') != std::string::npos) std::abort();
  std::string clean = server::CleanPath(t.path);
  if (clean.empty() || clean[0] != '/') std::abort();
  // No segment of the cleaned path may lead outside the root.
  size_t start = 1;
  while (start <= clean.size()) {
    size_t end = clean.find('/', start);
    if (end == std::string::npos) end = clean.size();
    std::string_view seg(clean.data() + start, end - start);
    if (seg == ".." || seg == ".") std::abort();
    start = end + 1;
  }
  // Cleaning is idempotent.
  if (server::CleanPath(clean) != clean) std::abort();
  (void)server::PathExt(t.path);
  (void)server::EscapePath(t.path);
  return 0;
}
