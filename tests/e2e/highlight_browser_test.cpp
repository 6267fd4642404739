// Highlighted code in a real browser: a starter site (`tamblo install`, which
// turns "highlight" on) with a post in a sub-folder holding a C block and a
// block in a language the highlighter does not know, served by `tamblo watch`
// and loaded in headless Chromium. The C block's tokens are coloured, in light
// and in dark mode, the unknown language stays plain, a page without code
// loads no highlighter, and an edit updated in place is coloured again.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/devtools.h"
#include "server/client.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;

std::string post(const std::string& line) {
  return "[HEAD title=\"Hello\"/]\n# Hello\n\n```c\nint main(void) {\n  return 0; /* " + line +
         " */\n}\n```\n\n```nosuchlang\nplain text\n```\n";
}

// The colour of the first element matching selector, and of the C block's
// own text.
const char kColours[] =
    "(function () {"
    "  var code = document.querySelector('code.language-c');"
    "  var k = code && code.querySelector('.token.keyword');"
    "  return k ? [getComputedStyle(k).color, getComputedStyle(code).color,"
    "              getComputedStyle(code.parentNode).backgroundColor] : null;"
    "})()";

TEST(BrowserHighlight, StarterPostShowsColouredTokens) {
  if (devtools::Binary().empty()) GTEST_SKIP() << "headless Chromium is not installed (Debian package chromium)";
  TempDir ws;
  ASSERT_EQ(testsupport::RunTamblo({"install"}, ws.path()).status, 0);
  int port = 0;
  nlohmann::json cfg = devtools::ServeOnFreePort(ws.path(), port);
  ASSERT_TRUE(cfg.is_object());
  // A site section turns highlighting on unless it says false.
  EXPECT_TRUE(cfg["site"].is_object() && !cfg["site"].contains("highlight")) << "the starter site leaves it on";
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  testsupport::WriteFile(ws.path(), "pages/blog/hello.md", post("done"));
  testsupport::RunResult built = testsupport::RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_NE((built.out + built.err).find("0 errors, 0 warnings"), std::string::npos) << built.out << built.err;

  testsupport::Process watch;
  ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, ws.path(), ws / "watch-out.txt", ws / "watch-err.txt"));
  ASSERT_TRUE(WaitFor([&] { return testhttp::Get(port, "/blog/hello.html").status == 200; }, 30s))
      << ReadFile(ws / "watch-err.txt");
  auto log = [&] { return ReadFile(ws / "logs/error_logs.log"); };

  devtools::Browser b;
  util::Status err = b.Start();
  ASSERT_TRUE(err.ok()) << err.Text();
  nlohmann::json r, v;
  auto scheme = [&](const char* value) {
    return b.Call("Emulation.setEmulatedMedia",
                  {{"media", ""}, {"features", {{{"name", "prefers-color-scheme"}, {"value", value}}}}}, r);
  };
  ASSERT_TRUE(scheme("light").ok());
  ASSERT_TRUE(b.Call("Page.navigate", {{"url", base + "blog/hello.html"}}, r).ok());
  ASSERT_TRUE(b.WaitTrue("document.readyState === 'complete' && "
                         "!!document.querySelector('code.language-c .token.keyword')",
                         30s))
      << "no highlighted token: " << b.Log();

  ASSERT_TRUE(b.Eval(kColours, v).ok());
  ASSERT_TRUE(v.is_array()) << v.dump();
  EXPECT_NE(v[0], v[1]) << "a keyword is coloured like the text: " << v.dump();
  nlohmann::json light = v;

  // The unknown language: its text as written, with no tokens.
  ASSERT_TRUE(b.Eval("(function () { var c = document.querySelector('code.language-nosuchlang');"
                      " return c ? [c.children.length, c.textContent] : null; })()",
                      v).ok());
  ASSERT_TRUE(v.is_array()) << v.dump();
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], "plain text\n");

  // Dark mode: other colours, the keyword still apart from the text.
  ASSERT_TRUE(scheme("dark").ok());
  ASSERT_TRUE(b.WaitTrue(std::string("JSON.stringify(") + kColours + ") !== " + nlohmann::json(light.dump()).dump(),
                         10s))
      << "the colours did not follow the colour scheme";
  ASSERT_TRUE(b.Eval(kColours, v).ok());
  EXPECT_NE(v[0], v[1]) << v.dump();
  EXPECT_NE(v[2], light[2]) << "the block's background stayed: " << v.dump();
  ASSERT_TRUE(scheme("light").ok());

  // An edit, morphed into the open page, comes out coloured again.
  ASSERT_TRUE(b.Eval("window.tamblo_marker = 'kept'", v).ok());
  testsupport::WriteFile(ws.path(), "pages/blog/hello.md", post("edited"));
  EXPECT_TRUE(b.WaitTrue("document.body.innerText.includes('edited') && "
                         "!!document.querySelector('code.language-c .token.keyword')",
                         30s))
      << log();
  EXPECT_TRUE(b.WaitTrue("window.tamblo_marker === 'kept'", 1s)) << "the page was reloaded";

  // A page without code loads no highlighter.
  ASSERT_TRUE(b.Call("Page.navigate", {{"url", base}}, r).ok());
  ASSERT_TRUE(b.WaitTrue("document.readyState === 'complete' && document.body.innerText.includes('Hello World')", 30s))
      << b.Log();
  ASSERT_TRUE(b.Eval("[!!window.Prism, document.querySelectorAll('script[src*=\"highlight\"],"
                      " link[href*=\"highlight\"]').length]",
                      v).ok());
  EXPECT_EQ(v, nlohmann::json::parse("[false, 0]"));
  watch.Kill();
}

}  // namespace
