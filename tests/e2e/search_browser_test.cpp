// The search box in a real browser: a starter site whose includes carry the
// search script, the search library, a page with the search box and an index
// of three pages written by the index writer, served by `tamblo watch` and
// loaded in headless Chromium. Typing a word lists the page it belongs to
// first (a word only in another page's navigation finds nothing there), the
// arrow keys and Enter open a result, and Escape closes the list.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "compiler/render/search_index.h"
#include "e2e/devtools.h"
#include "server/client.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;

std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><nav><a href=\"/\">Ownership" +
         " course</a></nav>" + body + "</body></html>";
}

// The search box as the starter's widget writes it, the site at the root.
std::string searchPage() {
  std::string box = ReadFile(std::string(TAMBLO_SOURCE_DIR) + "/assets/search/search_box.tmpl");
  for (size_t at; (at = box.find("[URL]")) != std::string::npos;) box.replace(at, 5, "/");
  return "<!DOCTYPE html><html><head><title>Find</title></head><body>" + box + "</body></html>";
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

  std::vector<compiler::SearchPage> pages = {
      {"Borrowing", "/notes/borrow.html", {"References"}, {"rust"},
       page("Borrowing", "<h1>References</h1><p>A reference borrows a value; the ownership stays.</p>")},
      {"Ownership in Rust", "/notes/ownership.html", {"Moves", "Drops"}, {"rust"},
       page("Ownership", "<h1>Moves</h1><p>Every value has one owner &amp; is dropped with it.</p>")},
      {"Tomatoes", "/notes/tomatoes.html", {"Sowing"}, {"garden"},
       page("Tomatoes", "<h1>Sowing</h1><p>Sow the seeds indoors in early spring, then plant out.</p>")},
  };
  for (const compiler::SearchPage& p : pages) testsupport::WriteFile(ws.path(), "includes" + p.url, p.html);
  testsupport::WriteFile(ws.path(), "includes/search.json", compiler::SearchIndexJson(pages));
  testsupport::WriteFile(ws.path(), "includes/find.html", searchPage());
  testsupport::WriteFile(ws.path(), "includes/search/search.js",
                         ReadFile(std::string(TAMBLO_SOURCE_DIR) + "/assets/search/search.js"));
  testsupport::WriteFile(ws.path(), "includes/search/minisearch.umd.js",
                         ReadFile(std::string(TAMBLO_SOURCE_DIR) + "/third_party/minisearch/minisearch.umd.js"));
  testsupport::RunResult built = testsupport::RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(built.status, 0) << built.out << built.err;

  testsupport::Process watch;
  ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, ws.path(), ws / "watch-out.txt", ws / "watch-err.txt"));
  ASSERT_TRUE(WaitFor([&] { return testhttp::Get(port, "/search.json").status == 200; }, 30s))
      << ReadFile(ws / "watch-err.txt");

  devtools::Browser b;
  util::Error err = b.Start();
  ASSERT_FALSE(err) << err.Text();
  nlohmann::json r, v;
  // A headless page has no focus of its own: a reader's window has.
  ASSERT_FALSE(b.Call("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, r));
  ASSERT_FALSE(b.Call("Page.navigate", {{"url", base + "find.html"}}, r));
  ASSERT_TRUE(b.WaitTrue("document.readyState === 'complete' && !!document.getElementById('search-input')", 30s))
      << b.Log();
  // Nothing is fetched before the reader comes to the box.
  ASSERT_FALSE(b.Eval("[!!window.MiniSearch, document.querySelector('[data-search]')"
                      ".hasAttribute('data-search-ready')]",
                      v));
  EXPECT_EQ(v, nlohmann::json::parse("[false, false]"));
  ASSERT_FALSE(b.Eval("document.getElementById('search-input').focus()", v));
  ASSERT_TRUE(b.WaitTrue("document.querySelector('[data-search]').hasAttribute('data-search-ready')", 30s))
      << "the index was not built: "
      << (b.Eval("[document.hasFocus(), document.activeElement.id, document.querySelector('[data-search]')"
                 ".getAttribute('data-search-error')]",
                 v),
          v.dump());

  auto type = [&](const std::string& text) {
    ASSERT_FALSE(b.Eval("var i = document.getElementById('search-input'); i.value = ''; i.focus()", v));
    ASSERT_FALSE(b.Call("Input.insertText", {{"text", text}}, r));
  };
  auto key = [&](const std::string& name, int code) {
    for (const char* kind : {"keyDown", "keyUp"})
      ASSERT_FALSE(b.Call("Input.dispatchKeyEvent",
                          {{"type", kind}, {"key", name}, {"code", name}, {"windowsVirtualKeyCode", code}}, r));
  };
  auto firstIs = [&](const std::string& url) {
    return b.WaitTrue(std::string(kResults) + "[2] === " + nlohmann::json(url).dump(), 10s);
  };

  // A word of a title, typed whole and as its start: that page first.
  type("ownership");
  EXPECT_TRUE(firstIs("/notes/ownership.html")) << (b.Eval(kResults, v), v.dump());
  type("owne");
  EXPECT_TRUE(firstIs("/notes/ownership.html")) << (b.Eval(kResults, v), v.dump());
  // A word of the text only; the navigation's words are not the page's.
  type("seeds");
  ASSERT_TRUE(firstIs("/notes/tomatoes.html")) << (b.Eval(kResults, v), v.dump());
  ASSERT_FALSE(b.Eval(kResults, v));
  EXPECT_EQ(v[1], 1) << v.dump();
  type("course");
  EXPECT_TRUE(b.WaitTrue(std::string(kResults) + "[1] === 0", 10s)) << (b.Eval(kResults, v), v.dump());

  // Escape empties the box and closes the list.
  type("rust");
  ASSERT_TRUE(b.WaitTrue(std::string(kResults) + "[1] === 2", 10s)) << (b.Eval(kResults, v), v.dump());
  key("Escape", 27);
  EXPECT_TRUE(b.WaitTrue(std::string(kResults) + "[0] === true && "
                         "document.getElementById('search-input').value === ''",
                         5s));

  // Down twice and Enter open the second result.
  type("rust");
  ASSERT_TRUE(b.WaitTrue(std::string(kResults) + "[1] === 2", 10s)) << (b.Eval(kResults, v), v.dump());
  ASSERT_FALSE(b.Eval("document.querySelectorAll('#search-results li a')[1].getAttribute('href')", v));
  std::string second = v;
  key("ArrowDown", 40);
  key("ArrowDown", 40);
  ASSERT_FALSE(b.Eval("document.querySelector('#search-results li[aria-selected=\"true\"] a')"
                      ".getAttribute('href')",
                      v));
  EXPECT_EQ(v, second);
  key("Enter", 13);
  EXPECT_TRUE(b.WaitTrue("location.pathname === " + nlohmann::json(second).dump() +
                             " && document.readyState === 'complete'",
                         10s))
      << (b.Eval("location.href", v), v.dump());
  watch.Kill();
}

}  // namespace
