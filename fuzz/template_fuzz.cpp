// The lexer with the template builder: any bytes give a flat node list whose
// placeholders have no content of their own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compiler/markup/parse_templates.h"

#include "logger/logger.h"

// Parse messages go to a logger that writes nowhere, as with a log level of 0.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logger::InitWithFds(0, false, -1, -1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto nodes = compiler::ParseTemplate(input, "templates/fuzz.tmpl");
  size_t textBytes = 0;
  for (const auto& n : nodes) {
    if (n.IsShortcode() && !n.Shortcode().content.empty()) std::abort();
    if (n.IsText()) textBytes += n.Token().Value.size();
    if (n.IsEmpty()) std::abort();
  }
  // Text nodes hold bytes of the input only once each.
  if (textBytes > size) std::abort();
  return 0;
}
