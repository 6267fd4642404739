// The search index of a page: whatever bytes the page's HTML holds, its text
// has no space at either end and no run of two spaces, and the index holding
// that page (its HTML also as title, heading and tag) parses as JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "compiler/site/search_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string text = compiler::SearchText(in);
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) std::abort();
  if (text.find("  ") != std::string::npos) std::abort();
  std::string index = compiler::SearchIndexJson({{in, "/p.html", {in}, {in}, in}});
  nlohmann::json doc = nlohmann::json::parse(index, nullptr, false);
  if (doc.is_discarded() || doc["pages"].size() != 1) std::abort();
  return 0;
}
