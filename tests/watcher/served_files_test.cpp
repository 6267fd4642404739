// `tamblo watch` holds the files it served open and answers from them: every
// answer after a rebuild is the new file (full and incremental), a removed
// page answers 404 at once, a file changed by hand in the output answers as
// changed, and ranges, conditional requests, HEAD and the live-reload script
// come out of the held files as out of fresh ones.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "server/client.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFile;

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class ServedFiles : public ::testing::Test {
 protected:
  void start(bool incremental) {
    port = testsupport::FreePort();
    testsupport::WriteTree(td.path(), {
        {"config.json", R"({"parser": {"log_level": 5, "port_number": ")" + std::to_string(port) +
                            R"("}, "watch": {"host": "127.0.0.1", "quiet_ms": 100, "live_reload": true, "incremental": )" +
                            (incremental ? "true" : "false") + "}}"},
        {"templates/base.tmpl", "<html><body>[CONTENT]</body></html>"},
        {"pages/index.html", "[CONTENT]home[/CONTENT]"},
        {"pages/a/b.html", "[CONTENT]b one[/CONTENT]"},
        {"pages/gone.html", "[CONTENT]soon gone[/CONTENT]"},
        {"includes/notes.txt", "0123456789"},
    });
    WriteFile(td.path(), "out.txt", "");
    ASSERT_TRUE(proc.Start({TAMBLO_BINARY, "watch"}, td.path(), td / "out.txt", td / "err.txt"));
    ASSERT_TRUE(WaitFor([&] { return out().find("Built the site in ") != std::string::npos; }, 60s)) << out();
  }
  std::string out() const { return ReadFile(td / "out.txt"); }
  int rebuilds() const { return countOf(out(), "Rebuilt "); }
  std::string body(const std::string& path) {
    testhttp::Response r = testhttp::Get(port, path);
    return std::to_string(r.status) + " " + r.body;
  }
  // Asks for every file a few times, so that each is held.
  void askAll() {
    for (int i = 0; i < 3; ++i)
      for (const char* p : {"/", "/a/b.html", "/gone.html", "/notes.txt"}) body(p);
  }
  void rebuildAfter(const std::function<void()>& edit) {
    int before = rebuilds();
    edit();
    ASSERT_TRUE(WaitFor([&] { return rebuilds() > before; }, 20s)) << out();
  }

  TempDir td;
  int port = 0;
  testsupport::Process proc;
};

TEST_F(ServedFiles, EveryAnswerAfterARebuildIsTheNewFile) {
  for (bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    start(incremental);
    askAll();
    EXPECT_NE(body("/a/b.html").find("b one"), std::string::npos);
    for (int n = 2; n <= 4; ++n) {
      std::string text = "b version " + std::to_string(n);
      rebuildAfter([&] { WriteFile(td.path(), "pages/a/b.html", "[CONTENT]" + text + "[/CONTENT]"); });
      // No waiting: the first answer after the rebuild is the new page.
      std::string got = body("/a/b.html");
      EXPECT_EQ(got.rfind("200 ", 0), 0u) << got;
      EXPECT_NE(got.find(text), std::string::npos) << got;
      askAll();
    }
    rebuildAfter([&] { WriteFile(td.path(), "includes/notes.txt", "abcdefghij"); });
    EXPECT_EQ(body("/notes.txt"), "200 abcdefghij");
    rebuildAfter([&] { std::filesystem::remove(td / "pages/gone.html"); });
    EXPECT_EQ(body("/gone.html").rfind("404 ", 0), 0u);
    proc.Kill();
    std::filesystem::remove_all(td / "dist");
    std::filesystem::remove_all(td / "pages");
    std::filesystem::remove_all(td / "includes");
  }
}

TEST_F(ServedFiles, HeldFilesAnswerRangesConditionsAndHeadsAsFreshOnes) {
  start(false);
  askAll();
  for (int i = 0; i < 2; ++i) {  // the first round may open the files, the second is held
    SCOPED_TRACE(i);
    testhttp::Response part = testhttp::Get(port, "/notes.txt", {{"Range", "bytes=2-4"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "234");
    EXPECT_EQ(part.Header("Content-Range"), "bytes 2-4/10");
    testhttp::Response whole = testhttp::Get(port, "/notes.txt");
    ASSERT_TRUE(whole.Has("Last-Modified"));
    EXPECT_EQ(testhttp::Get(port, "/notes.txt", {{"If-Modified-Since", whole.Header("Last-Modified")}}).status, 304);
    testhttp::Response head = testhttp::Send(port, "HEAD", "/a/b.html");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    testhttp::Response page = testhttp::Get(port, "/a/b.html");
    EXPECT_NE(page.body.find("b one"), std::string::npos);
    EXPECT_NE(page.body.find("live-reload"), std::string::npos) << page.body;
    EXPECT_EQ(page.Header("Content-Length"), std::to_string(page.body.size()));
  }
}

TEST_F(ServedFiles, AFileChangedByHandAnswersAsChanged) {
  start(false);
  askAll();
  askAll();
  // Rewritten in place, to the same length.
  WriteFile(td.path(), "dist/notes.txt", "9876543210");
  EXPECT_EQ(body("/notes.txt"), "200 9876543210");
  // Replaced by another file.
  WriteFile(td.path(), "dist/new.txt", "a new file");
  std::filesystem::rename(td / "dist/new.txt", td / "dist/notes.txt");
  EXPECT_EQ(body("/notes.txt"), "200 a new file");
  // Removed.
  std::filesystem::remove(td / "dist/notes.txt");
  EXPECT_EQ(body("/notes.txt").rfind("404 ", 0), 0u);
}

}  // namespace
