// The lexer with the template builder: any bytes give a flat node list whose
// placeholders have no content of their own; paired for [IF] alone, only an
// [IF] holds content.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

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

  std::vector<compiler::ContentNode> paired = compiler::ParseTemplatePairing(input, "templates/fuzz.tmpl", nullptr, "if");
  std::vector<const compiler::ContentNode*> todo;
  for (const auto& n : paired) todo.push_back(&n);
  while (!todo.empty()) {
    const compiler::ContentNode* n = todo.back();
    todo.pop_back();
    if (n->IsEmpty()) std::abort();
    if (!n->IsShortcode()) continue;
    const compiler::Shortcode& s = n->Shortcode();
    bool isIf = s.name.size() == 2 && (s.name[0] | 0x20) == 'i' && (s.name[1] | 0x20) == 'f';
    if (!isIf && !s.content.empty()) std::abort();
    for (const auto& c : s.content) todo.push_back(&c);
  }
  return 0;
}
