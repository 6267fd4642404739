// `tamblo watch` on a small site: the not-found page labelled by its own file
// name and given the live-reload script like any HTML answer, and Range
// headers in other units or with positions too long for a number.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/client.h"
#include "server/server.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;

// 0123456789 repeated, 1000 bytes.
std::string digits() {
  std::string s;
  for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

class WatchAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    port = testsupport::FreePort();
    testsupport::WriteTree(ws.path(), {
                                          {"config.json", R"({"parser": {"port_number": ")" + std::to_string(port) +
                                                              R"("}, "watch": {"live_reload": true}})"},
                                          {"templates/base.tmpl", "[CONTENT]"},
                                          {"pages/index.html", "[CONTENT]<html><body>home</body></html>[/CONTENT]"},
                                          // No tag the first bytes would show as HTML.
                                          {"pages/404.html", "[CONTENT]<main>Nothing here</main>[/CONTENT]"},
                                          {"includes/digits.txt", digits()},
                                          {"pages/docs.html", "[CONTENT]<p>docs page</p>[/CONTENT]"},
                                          {"pages/docs/intro.html", "[CONTENT]<p>intro</p>[/CONTENT]"},
                                      });
    ASSERT_EQ(testsupport::RunTamblo({"compile"}, ws.path()).status, 0);
    ASSERT_EQ(ReadFile(ws / "dist/404.html"), "<main>Nothing here</main>");
    ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, ws.path(), ws / "out.txt", ws / "err.txt"));
    ASSERT_TRUE(testsupport::WaitFor([&] { return get("/").status == 200; }, 60s)) << ReadFile(ws / "err.txt");
  }

  testhttp::Response get(const std::string& path, const testhttp::Headers& headers = {}) {
    return testhttp::Send(port, "GET", path, headers, {}, 10s);
  }

  TempDir ws;
  int port = 0;
  testsupport::Process watch;
};

TEST_F(WatchAnswers, TheNotFoundPageIsHTMLByItsNameAndCarriesTheScript) {
  for (const char* path : {"/missing", "/missing.html", "/nope.json", "/dir/"}) {
    SCOPED_TRACE(path);
    testhttp::Response r = get(path);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(r.body.starts_with("<main>Nothing here</main>")) << r.body.substr(0, 200);
    EXPECT_NE(r.body.find(server::kLiveReloadPath), std::string::npos) << r.body.substr(0, 200);
  }
  // A missing stylesheet still gets no page at all.
  testhttp::Response css = get("/missing.css");
  EXPECT_EQ(css.status, 404);
  EXPECT_EQ(css.body, "");
}

TEST_F(WatchAnswers, RangesInOtherUnitsAreIgnoredAndLongPositionsClamped) {
  const std::string all = digits();
  const std::string nines = std::string(25, '9');
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string contentRange;
  } cases[] = {
      {"items=0-1", 200, all, ""},
      {"Items = 0-1", 200, all, ""},
      {"0-1", 200, all, ""},
      {"bytes=0-1", 206, "01", "bytes 0-1/1000"},
      {"BYTES=2-3", 206, "23", "bytes 2-3/1000"},
      // 19 digits and more: as far as the file goes, or past it.
      {"bytes=0-9999999999999999999", 206, all, "bytes 0-999/1000"},
      {"bytes=990-" + nines, 206, all.substr(990), "bytes 990-999/1000"},
      {"bytes=-" + nines, 206, all, "bytes 0-999/1000"},
      {"bytes=0000000000000000000000000003-4", 206, "34", "bytes 3-4/1000"},
      {"bytes=" + nines + "-", 416, "416 Requested Range Not Satisfiable", "bytes */1000"},
      {"bytes=" + nines + "-" + nines, 416, "416 Requested Range Not Satisfiable", "bytes */1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    testhttp::Response r = get("/digits.txt", {{"Range", c.range}});
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Range"), c.contentRange);
  }
}

// A folder without an index file beside a page of its name (a split page's
// later parts sit in such a folder): the clean URL is the page's, the
// folder's own address is none.
TEST_F(WatchAnswers, ACleanURLNamesThePageBesideAFolderOfItsName) {
  testhttp::Response r = get("/docs");
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("docs page"), std::string::npos) << r.body;
  r = get("/docs/");
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.status, 404);
  r = get("/docs/intro");
  ASSERT_TRUE(r) << r.error;
  EXPECT_NE(r.body.find("intro"), std::string::npos) << r.body;
}

}  // namespace
