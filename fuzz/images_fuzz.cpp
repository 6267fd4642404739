// Pictures: any bytes give copies or an error naming the picture, never a
// crash. Copies are never wider than their source, each is some bytes, and
// their markup is made.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "images/images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  images::Options o;
  o.widths = {8, 33};
  o.maxPixels = 4'000'000;  // a large claimed picture costs a fuzz run seconds, not a finding
  auto r = images::Resize(in, "f.jpg", o);
  if (!r.ok()) {
    if (r.error().rfind("f.jpg: ", 0) != 0 || !r.value().copies.empty()) std::abort();
    return 0;
  }
  if (r.value().copies.empty()) std::abort();
  for (const images::Copy& c : r.value().copies) {
    if (c.width < 1 || c.width > r.value().width || c.height < 1 || c.data.empty()) std::abort();
  }
  if (images::Markup(r.value(), {}).empty()) std::abort();
  return 0;
}
