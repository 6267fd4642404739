// Lexing and parsing of page and template sources, in bytes of source per second.
#include <benchmark/benchmark.h>

#include <string>

#include "compiler/markup/parse_shortcodes.h"
#include "compiler/markup/parse_templates.h"
#include "logger/logger.h"

namespace {

// Measures how fast page and template sources are parsed, and how fast a page is lexed alone. The
// sources are synthetic strings, each built once per benchmark and kept in a static; the timed
// loops then parse or lex the same string again and again. Throughput is the source size times the
// iterations, so runs on different sizes can be compared.
const char* kParagraph =
    "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut\n"
    "labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris\n"
    "nisi ut aliquip ex ea commodo consequat. <a href=\"/docs/start.html\">Read more</a></p>\n";

// A header tag, then a content block of paragraphs with a widget call after
// every few, until the page has about size bytes.
std::string makePage(size_t size) {
  std::string s = "[HEAD title=\"Getting started\" template=\"docs\" description=\"How to begin\" /]\n[CONTENT]\n";
  int i = 0;
  // The size is checked only before a paragraph is added, so the last round, with any calls it
  // appends, can carry the page past size.
  while (s.size() + 40 < size) {
    s += kParagraph;
    // The increment sits in this condition, so the test below already sees the new count: round 3
    // adds a button, round 5 a sidebar, round 15 both.
    if (++i % 3 == 0) s += "[BUTTON link=\"#section-" + std::to_string(i) + "\" style=\"primary\"]Next part[/BUTTON]\n";
    if (i % 5 == 0) s += "[NAV_SIDEBAR/]\n";
  }
  s += "[/CONTENT]\n";
  return s;
}

std::string makeTemplate() {
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>[TITLE] - [SITE_NAME]</title>\n"
      "<meta name=\"description\" content=\"[DESCRIPTION]\">\n<link rel=\"stylesheet\" href=\"/css/main.css\">\n"
      "</head>\n<body>\n[HEADER/]\n<main class=\"container\">\n";
  while (s.size() < 3800) s += "<div class=\"row\"><div class=\"col\">[SIDEBAR]</div><div class=\"col-9\">[CONTENT]</div></div>\n";
  s += "</main>\n[FOOTER year=\"2024\"/]\n</body>\n</html>\n";
  return s;
}

void parsePage(benchmark::State& state, const std::string& src) {
  for (auto _ : state) {
    // The result is a local of the loop body, so destroying it is timed along with the parse.
    auto m = compiler::ParsePage(src, "pages/docs/start.html");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
  state.counters["bytes"] = static_cast<double>(src.size());
}

void BM_ParsePage4K(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count.
  static const std::string src = makePage(4096);
  parsePage(state, src);
}
BENCHMARK(BM_ParsePage4K);

void BM_ParsePage1M(benchmark::State& state) {
  static const std::string src = makePage(1 << 20);
  parsePage(state, src);
}
BENCHMARK(BM_ParsePage1M);

void BM_ParseTemplate(benchmark::State& state) {
  static const std::string src = makeTemplate();
  for (auto _ : state) {
    auto nodes = compiler::ParseTemplate(src, "templates/docs.html");
    benchmark::DoNotOptimize(nodes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
  state.counters["bytes"] = static_cast<double>(src.size());
}
BENCHMARK(BM_ParseTemplate);

// Lexing alone, for the split of the cost.
void BM_LexPage4K(benchmark::State& state) {
  // The same source as BM_ParsePage4K, so the two times can be set against each other.
  static const std::string src = makePage(4096);
  for (auto _ : state) {
    // Each iteration needs a new lexer, as the loop below runs this one to its end.
    compiler::Lexer l = compiler::NewLexer(src, "pages/docs/start.html");
    compiler::LexToken t;
    size_t n = 0;
    while (l.Next(t)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_LexPage4K);

}  // namespace
