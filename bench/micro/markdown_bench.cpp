// The Markdown renderer on one core: bytes of Markdown turned into page markup
// per second, for prose with the usual inline markup, lists, code and a table.
#include <benchmark/benchmark.h>

#include <string>

#include "compiler/page/markdown.h"

namespace {

std::string sample(size_t size) {
  const std::string block =
      "## A heading with `code`\n\nSome *emphasis*, **strong** text, a [link](https://example.org/a?b=1) and "
      "a widget [BUTTON link=\"#x\"]call[/BUTTON] in prose. More words follow here to fill the line.\n\n"
      "- one item\n- [x] a task\n- ~~gone~~\n\n```cpp\nint main() { return v[0]; }\n```\n\n"
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n> quoted \\[text\\] with C:\\path\n\n";
  std::string out;
  while (out.size() < size) out += block;
  return out;
}

void BM_RenderMarkdown(benchmark::State& state) {
  std::string src = sample(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string html = compiler::RenderMarkdown(src);
    benchmark::DoNotOptimize(html);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_RenderMarkdown)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
