// Page dates: any bytes read without fault by both grammars. What the plain
// grammar reads the wider one reads as the same instant; a date read writes
// a machine form that reads back as that instant, an instant that writes as
// UTC text, and goes through a strftime format (the input's first line)
// within the bound (1 MiB, the most one date may write).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compiler/site/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view format = nl == std::string_view::npos ? std::string_view() : in.substr(0, nl);
  std::string_view text = nl == std::string_view::npos ? in : in.substr(nl + 1);
  compiler::Date plain, wide;
  bool p = compiler::ReadDate(text, plain, false);
  bool w = compiler::ReadDate(text, wide, true);
  if (p && (!w || plain.instant != wide.instant)) std::abort();
  if (!w) return 0;
  compiler::Date again;
  if (!compiler::ReadDate(compiler::MachineDate(wide), again, true) || again.instant != wide.instant) std::abort();
  if (compiler::FormatTime(wide.instant.time_since_epoch().count()).empty()) std::abort();
  std::string out;
  compiler::FormatDate(wide, format, "", out);
  if (out.size() > (1u << 20)) std::abort();
  return 0;
}
