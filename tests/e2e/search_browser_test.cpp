// The search box in a real browser: the starter site with three pages more
// (and a draft), built by `tamblo compile` with its search index, served by
// `tamblo watch` and loaded in headless Chromium. Typing a word lists the
// page it belongs to first (a word only in a draft finds nothing), the arrow
// keys and Enter open a result, and Escape closes the list.

#include <gtest/gtest.h>

#include <chrono>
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

// A page of the pages folder: its header tag and its CONTENT block.
std::string page(const std::string& head, const std::string& body) {
  return "[HEAD " + head + "/]\n[CONTENT]\n" + body + "\n[/CONTENT]\n";
}

// The first result's address and how many there are.
const char kResults[] =
    "(function () { var l = document.getElementById('search-results');"
    " var a = l.querySelectorAll('li a');"
    " return [l.hidden, a.length, a.length ? a[0].getAttribute('href') : ''];"
    "})()";

TEST(BrowserSearch, TypingAWordListsItsPageFirst) {
  if (devtools::Binary().empty()) GTEST_SKIP() << "headless Chromium is not installed (Debian package chromium)";
  TempDir ws;
  ASSERT_EQ(testsupport::RunTamblo({"install"}, ws.path()).status, 0);
  int port = 0;
  ASSERT_TRUE(devtools::ServeOnFreePort(ws.path(), port).is_object());
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

  // The box fetches the index and the library from the site's address.
  std::string config = ReadFile(ws / "config.json");
  size_t url = config.find("http://localhost:8080/");
  ASSERT_NE(url, std::string::npos);
  testsupport::WriteFile(ws.path(), "config.json", config.replace(url, 22, base));
  testsupport::WriteFile(ws.path(), "pages/notes/borrow.html",
                         page("title=\"Borrowing\" tags=\"oxidation\"",
                              "<h1>References</h1><p>A reference borrows a value; the ownership stays.</p>"));
  testsupport::WriteFile(ws.path(), "pages/notes/ownership.html",
                         page("title=\"Ownership in Rust\" tags=\"oxidation\"",
                              "<h1>Moves</h1><p>Every value has one owner &amp; is dropped with it.</p>"));
  testsupport::WriteFile(ws.path(), "pages/notes/tomatoes.html",
                         page("title=\"Tomatoes\" tags=\"garden\"",
                              "<h1>Sowing</h1><p>Sow the seeds indoors in early spring, then plant out.</p>"));
  testsupport::WriteFile(ws.path(), "pages/notes/later.html",
                         page("title=\"Later\" draft=\"true\"", "<p>Zucchini, one day.</p>"));
  testsupport::RunResult built = testsupport::RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(built.status, 0) << built.out << built.err;

  testsupport::Process watch;
  ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, ws.path(), ws / "watch-out.txt", ws / "watch-err.txt"));
  ASSERT_TRUE(WaitFor([&] { return testhttp::Get(port, "/search.json").status == 200; }, 30s))
      << ReadFile(ws / "watch-err.txt");

  devtools::Browser b;
  util::Status err = b.Start();
  ASSERT_TRUE(err.ok()) << err.Text();
  nlohmann::json r, v;
  // A headless page has no focus of its own: a reader's window has.
  ASSERT_TRUE(b.Call("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, r).ok());
  ASSERT_TRUE(b.Call("Page.navigate", {{"url", base + "index.html"}}, r).ok());
  ASSERT_TRUE(b.WaitTrue("document.readyState === 'complete' && !!document.getElementById('search-input')", 30s))
      << b.Log();
  // Nothing is fetched before the reader comes to the box.
  ASSERT_TRUE(b.Eval("[!!window.MiniSearch, document.querySelector('[data-search]')"
                      ".hasAttribute('data-search-ready')]",
                      v).ok());
  EXPECT_EQ(v, nlohmann::json::parse("[false, false]"));
  ASSERT_TRUE(b.Eval("document.getElementById('search-input').focus()", v).ok());
  ASSERT_TRUE(b.WaitTrue("document.querySelector('[data-search]').hasAttribute('data-search-ready')", 30s))
      << "the index was not built: "
      << ((void)b.Eval("[document.hasFocus(), document.activeElement.id, document.querySelector('[data-search]')"
                 ".getAttribute('data-search-error')]",
                 v),
          v.dump());

  auto type = [&](const std::string& text) {
    ASSERT_TRUE(b.Eval("var i = document.getElementById('search-input'); i.value = ''; i.focus()", v).ok());
    ASSERT_TRUE(b.Call("Input.insertText", {{"text", text}}, r).ok());
  };
  auto key = [&](const std::string& name, int code) {
    for (const char* kind : {"keyDown", "keyUp"})
      ASSERT_TRUE(b.Call("Input.dispatchKeyEvent",
                          {{"type", kind}, {"key", name}, {"code", name}, {"windowsVirtualKeyCode", code}}, r).ok());
  };
  auto firstIs = [&](const std::string& url) {
    return b.WaitTrue(std::string(kResults) + "[2] === " + nlohmann::json(url).dump(), 10s);
  };

  // A word of a title, typed whole and as its start: that page first.
  type("ownership");
  EXPECT_TRUE(firstIs("/notes/ownership.html")) << ((void)b.Eval(kResults, v), v.dump());
  type("owne");
  EXPECT_TRUE(firstIs("/notes/ownership.html")) << ((void)b.Eval(kResults, v), v.dump());
  // A word of the text only; a draft's words are no page's.
  type("seeds");
  ASSERT_TRUE(firstIs("/notes/tomatoes.html")) << ((void)b.Eval(kResults, v), v.dump());
  ASSERT_TRUE(b.Eval(kResults, v).ok());
  EXPECT_EQ(v[1], 1) << v.dump();
  type("zucchini");
  EXPECT_TRUE(b.WaitTrue(std::string(kResults) + "[1] === 0", 10s)) << ((void)b.Eval(kResults, v), v.dump());

  // Escape empties the box and closes the list.
  type("oxidation");
  ASSERT_TRUE(b.WaitTrue(std::string(kResults) + "[1] === 2", 10s)) << ((void)b.Eval(kResults, v), v.dump());
  key("Escape", 27);
  EXPECT_TRUE(b.WaitTrue(std::string(kResults) + "[0] === true && "
                         "document.getElementById('search-input').value === ''",
                         5s));

  // Down twice and Enter open the second result.
  type("oxidation");
  ASSERT_TRUE(b.WaitTrue(std::string(kResults) + "[1] === 2", 10s)) << ((void)b.Eval(kResults, v), v.dump());
  ASSERT_TRUE(b.Eval("document.querySelectorAll('#search-results li a')[1].getAttribute('href')", v).ok());
  std::string second = v;
  key("ArrowDown", 40);
  key("ArrowDown", 40);
  ASSERT_TRUE(b.Eval("document.querySelector('#search-results li[aria-selected=\"true\"] a')"
                      ".getAttribute('href')",
                      v).ok());
  EXPECT_EQ(v, second);
  key("Enter", 13);
  EXPECT_TRUE(b.WaitTrue("location.pathname === " + nlohmann::json(second).dump() +
                             " && document.readyState === 'complete'",
                         10s))
      << ((void)b.Eval("location.href", v), v.dump());
  watch.Kill();
}

}  // namespace
