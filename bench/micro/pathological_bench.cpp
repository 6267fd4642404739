// Inputs whose cost could grow faster than their size: a run of "[" followed
// by as many "]", and as many nested calls as the page holds. Each is timed at
// 10k, 50k and 100k and fitted against n: the fit must come out linear.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "compiler/markup/parse_shortcodes.h"
#include "compiler/markup/parse_templates.h"
#include "logger/logger.h"

namespace {

// Every message is formatted and written, as in a real build, but to nowhere.
void quietLogger() {
  static const bool once = [] {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    logger::InitWithFds(5, true, fd, fd);
    return true;
  }();
  (void)once;
}

void run(benchmark::State& state, const std::string& src, bool templ) {
  quietLogger();
  for (auto _ : state) {
    if (templ) {
      auto nodes = compiler::ParseTemplate(src, "templates/t.tmpl");
      benchmark::DoNotOptimize(nodes);
    } else {
      auto m = compiler::ParsePage(src, "pages/p.html");
      benchmark::DoNotOptimize(m);
    }
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}

void BM_PageOpenBracketsThenClosing(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  run(state, std::string(n, '[') + std::string(n, ']'), false);
}
BENCHMARK(BM_PageOpenBracketsThenClosing)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_TemplateOpenBracketsThenClosing(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  run(state, std::string(n, '[') + std::string(n, ']'), true);
}
BENCHMARK(BM_TemplateOpenBracketsThenClosing)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_PageNestedCalls(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::string src = "[CONTENT]";
  for (int i = 0; i < n; ++i) src += "[W]";
  src += "x";
  for (int i = 0; i < n; ++i) src += "[/W]";
  src += "[/CONTENT]";
  run(state, src, false);
}
BENCHMARK(BM_PageNestedCalls)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_PageUnclosedTags(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::string src;
  for (int i = 0; i < n; ++i) src += "[A" + std::to_string(i) + "]";
  run(state, src, false);
}
BENCHMARK(BM_PageUnclosedTags)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
