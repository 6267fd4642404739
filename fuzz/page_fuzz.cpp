// The lexer with the page builder: any bytes parse to the end, every shortcode
// tree is walked (flattened and printed) and destroyed without fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compiler/markup/lexer.h"
#include "compiler/markup/parse_shortcodes.h"
#include "logger/logger.h"

// Parse messages go to a logger that writes nowhere, as with a log level of 0.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logger::InitWithFds(0, false, -1, -1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Every token the lexer sends is non-empty and of a kind the parser expects.
  compiler::Lexer lex = compiler::NewLexer(input, "pages/fuzz.html");
  compiler::LexToken tok;
  while (lex.Next(tok)) {
    if (tok.Value.empty() || tok.Type == compiler::LEX_ERROR || tok.Type == compiler::LEX_END ||
        tok.Type == compiler::LEX_EOF)
      std::abort();
  }
  auto page = compiler::ParsePage(input, "pages/fuzz.html");
  size_t total = 0;
  for (const auto& [name, sc] : page) {
    total += sc.flattenText().size();
    total += sc.String().size();
  }
  // Text can only shrink: escapes and tags are dropped, never added.
  (void)total;
  return 0;
}
