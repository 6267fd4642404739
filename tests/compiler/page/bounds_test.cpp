// Hostile pages whose work or output would grow without end: widgets that
// double their content at every level, widget files that fan out, a template
// that places a block over and over, and a page of thousands of mistakes
// under the strict build. Each is cut at its cap with one message, the call
// renders empty, and the rest of the site is built. Through the real binary.

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/markup/diagnostics.h"
#include "support/support.h"
#include "util/unicode.h"

using testsupport::Exists;
using Files = std::map<std::string, std::string>;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

namespace {

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// [D]...x...[/D] nested depth deep, where widget d doubles its content.
std::string doubling(int depth) { return "[CONTENT]" + repeat("[D]", depth) + "x" + repeat("[/D]", depth) + "[/CONTENT]"; }

// Widget files w0 ... w(n-1), each calling the next eight times.
Files fanOut(int n) {
  Files f;
  for (int i = 0; i < n; ++i)
    f["widgets/w" + std::to_string(i) + ".tmpl"] = i + 1 < n ? repeat("[W" + std::to_string(i + 1) + "/]", 8) : "x";
  return f;
}

std::string chainOf(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " \xE2\x86\x92 " : "") + std::string("widgets/w") + std::to_string(i) + ".tmpl";
  return s;
}

struct Blowup {
  const char* name;
  std::string site;     // the "site" section's members besides nested_widgets
  Files files;          // besides the template and pages/other.html
  std::string page;     // pages/index.html
  std::string message;  // the one error, after "pages/index.html..." in the log
  std::string want;     // dist/index.html, when the cap leaves a known page
};

std::vector<Blowup> blowups() {
  const std::string cap = "more than 67108864 bytes of widget output in one page: widgets/d.tmpl";
  return {
      {"doubling 40 deep", "", {{"widgets/d.tmpl", "[CONTENT][CONTENT]"}}, doubling(40), cap, "<body></body>"},
      {"doubling 64 deep", "", {{"widgets/d.tmpl", "[CONTENT][CONTENT]"}}, doubling(64), cap, "<body></body>"},
      {"doubling under a small cap", R"(, "max_page_bytes": 1000)", {{"widgets/d.tmpl", "[CONTENT][CONTENT]"}},
       doubling(12), "more than 1000 bytes of widget output in one page: widgets/d.tmpl", "<body></body>"},
      {"a page that fits its cap", R"(, "max_page_bytes": 1024)", {{"widgets/d.tmpl", "[CONTENT][CONTENT]"}},
       doubling(10), "", "<body>" + std::string(1024, 'x') + "</body>"},
      {"twelve files calling the next eight times", "", fanOut(12), "[CONTENT][W0/][/CONTENT]",
       "more than 100000 widget calls in one page: " + chainOf(12), ""},
      {"a block placed over and over", R"(, "max_page_bytes": 4096)",
       {{"templates/many.tmpl", repeat("[CONTENT]", 100)}},
       "[HEAD template=\"many\"/][CONTENT]" + std::string(1000, 'y') + "[/CONTENT]",
       "more than 4096 bytes in one page besides its blocks", std::string(5000, 'y')},
  };
}

class WidgetCap : public ::testing::TestWithParam<Blowup> {};

TEST_P(WidgetCap, CutsTheCallAndBuildsTheRest) {
  const Blowup& b = GetParam();
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    TempDir ws;
    WriteTree(ws.path(), {{"templates/base.tmpl", "<body>[CONTENT]</body>"},
                          {"pages/other.html", "[CONTENT]fine[/CONTENT]"},
                          {"pages/index.html", b.page},
                          {"config.json", std::string(R"({"site": {"nested_widgets": true, "strict": )") +
                                              (strict ? "true" : "false") + b.site + "}}"}});
    WriteTree(ws.path(), b.files);
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    EXPECT_EQ(ReadFile(ws / "dist/other.html"), "<body>fine</body>");
    std::string log = ReadFile(ws / "logs/error_logs.log");
    if (b.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(ws / "dist/index.html"), b.want);
      continue;
    }
    // Told once, where the call that passed the cap is written.
    EXPECT_EQ(countOf(log, b.message), 1u) << log.substr(0, 2000);
    if (strict) {
      // An error: the page is not written, the build fails.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(countOf(r.err, b.message), 1u) << r.err.substr(0, 2000);
      EXPECT_FALSE(Exists(ws / "dist/index.html"));
    } else {
      EXPECT_EQ(r.status, 0);
      std::string page = ReadFile(ws / "dist/index.html");
      EXPECT_LT(page.size(), 1u << 20);
      if (!b.want.empty()) {
        EXPECT_EQ(page, b.want);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, WidgetCap, ::testing::ValuesIn(blowups()),
                         [](const auto& info) {
                           std::string n;
                           for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

TEST(WidgetCap, SettingMustBePositive) {
  for (const char* v : {"0", "-5"}) {
    TempDir ws;
    WriteTree(ws.path(), {{"templates/base.tmpl", "[CONTENT]"},
                          {"pages/index.html", "[CONTENT]x[/CONTENT]"},
                          {"config.json", std::string(R"({"site": {"max_page_bytes": )") + v + "}}"}});
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    EXPECT_NE(r.err.find("max_page_bytes"), std::string::npos) << v << ": " << r.err;
  }
}

// A one-line page of thousands of unclosed tags: each diagnostic quotes 200
// columns of the line around its caret, at most 50 are told, one line says
// how many more, and the summary counts them all.
TEST(StrictCap, ThousandsOfMistakesOnOneLine) {
  const int n = 8000;
  TempDir ws;
  WriteTree(ws.path(), {{"templates/base.tmpl", "<body>[CONTENT]</body>"},
                        {"pages/ok.html", "[CONTENT]fine[/CONTENT]"},
                        {"pages/index.html", "[CONTENT]" + repeat("[A]", n) + "[/CONTENT]"},
                        {"config.json", R"({"site": {"strict": true}})"}});
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(ws / "dist/ok.html"), "<body>fine</body>");
  // Two mistakes per tag: never closed, and no widget of that name.
  EXPECT_EQ(countOf(r.err, ": error: "), compiler::kMaxPerFile);
  std::string more = "pages/index.html: and " + std::to_string(2 * n - 50) + " more diagnostics not shown (" +
                     std::to_string(2 * n - 50) + " errors, 0 warnings)\n";
  EXPECT_NE(r.err.find(more), std::string::npos) << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 600));
  EXPECT_NE(r.err.find(": " + std::to_string(2 * n) + " errors, 0 warnings\n"), std::string::npos);
  EXPECT_LT(r.err.size(), 64u << 10);
  EXPECT_LT(ReadFile(ws / "logs/error_logs.log").size(), 64u << 10);
  // A quoted line is cut around its caret, which stays under the column.
  size_t at = r.err.find("pages/index.html:1:");
  ASSERT_NE(at, std::string::npos) << r.err.substr(0, 2000);
  size_t src = r.err.find('\n', at) + 1, caret = r.err.find('\n', src) + 1;
  std::string quoted = r.err.substr(src, caret - src - 1);
  std::string mark = r.err.substr(caret, r.err.find('\n', caret) - caret);
  EXPECT_EQ(quoted.substr(0, 3), "...");
  EXPECT_LE(quoted.size(), 3 + compiler::kQuotedColumns + 3) << quoted;
  EXPECT_GE(quoted.size(), 3 + compiler::kQuotedColumns) << quoted;
  ASSERT_EQ(mark.back(), '^');
  EXPECT_EQ(quoted[mark.size() - 1], '[');
  EXPECT_EQ(quoted.substr(mark.size() - 1, 3), "[A]");
}

// The quoted window of a long line: around the column, cut between whole
// characters, with the caret under the byte the message names.
TEST(StrictCap, QuotesALongLineAroundTheCaret) {
  struct Case {
    const char* name;
    std::string line;
    size_t offset;
    std::string text;  // the two lines after the message
  };
  std::string a300(300, 'a'), e150;
  for (int i = 0; i < 150; ++i) e150 += "\xC3\xA9";  // é, two bytes each
  const Case cases[] = {
      {"short line", "ab[cd", 2, "ab[cd\n  ^"},
      {"cut at both ends", a300 + "[" + a300, 300, "..." + std::string(100, 'a') + "[" + std::string(99, 'a') + "...\n" +
                                                    std::string(103, ' ') + "^"},
      {"cut at the start", a300 + "[", 300, "..." + std::string(199, 'a') + "[\n" + std::string(202, ' ') + "^"},
      {"cut at the end", "[" + a300, 0, "[" + std::string(199, 'a') + "...\n^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    compiler::SourceText src("pages/p.html", c.line);
    compiler::Diagnostic d = src.At(c.offset, compiler::Severity::Error, "m");
    std::string t = d.Text();
    EXPECT_EQ(d.col, static_cast<int>(c.offset) + 1);
    EXPECT_EQ(t.substr(t.find('\n') + 1), c.text);
  }
  // Characters of two bytes are never split.
  std::string line = e150 + "[" + e150;
  compiler::SourceText src("pages/p.html", line);
  std::string t = src.At(300, compiler::Severity::Error, "m").Text();
  std::string quoted = t.substr(t.find('\n') + 1);
  quoted = quoted.substr(0, quoted.find('\n'));
  EXPECT_EQ(util::FirstInvalidUTF8(quoted), std::string::npos) << quoted;
  EXPECT_NE(quoted.find("["), std::string::npos);
}

}  // namespace
