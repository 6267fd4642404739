// The terms of a header attribute and their slugs: every term is trimmed,
// holds no comma and is not empty; every slug is lower-case ASCII letters and
// digits joined by single "-", with none at either end, and is the slug of
// itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compiler/site/taxonomy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  for (const std::string& term : compiler::SplitTerms(value)) {
    if (term.empty() || term.find(',') != std::string::npos) std::abort();
    if (term.front() == ' ' || term.front() == '\t' || term.back() == ' ' || term.back() == '\t') std::abort();
    std::string slug = compiler::TermSlug(term);
    if (slug.empty()) continue;
    if (slug.front() == '-' || slug.back() == '-' || slug.find("--") != std::string::npos) std::abort();
    for (char c : slug)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) std::abort();
    if (compiler::TermSlug(slug) != slug) std::abort();
  }
  return 0;
}
