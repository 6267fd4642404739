// `tamblo watch` as a user runs it: the real binary in a workspace, with
// rebuilds counted from its log file.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "server/client.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFile;

constexpr const char* kRebuilt = "Changes detected: Regenerating static files..";

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class WatchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    port = testsupport::FreePort();
    testsupport::WriteTree(td.path(), {
        {"config.json", R"({"parser": {"log_level": 5, "port_number": ")" + std::to_string(port) + R"("}})"},
        {"templates/base.tmpl", "<html><body>[CONTENT]</body></html>"},
        {"pages/index.html", "[CONTENT]version one[/CONTENT]"},
        {"includes/site.css", "body{}"},
    });
  }
  std::string log() const { return ReadFile(td / "logs/error_logs.log"); }
  void startWatch(const std::vector<std::string>& argv) {
    ASSERT_TRUE(proc.Start(argv, td.path(), td / "out.txt", td / "err.txt"));
    ASSERT_TRUE(WaitFor([&] { return log().find("Watching for changes...") != std::string::npos; }, 15s))
        << log() << ReadFile(td / "err.txt");
  }

  TempDir td;
  int port = 0;
  testsupport::Process proc;
};

TEST_F(WatchCommand, RebuildsAfterAPageChangeAndNotForOutputOrLogs) {
  startWatch({TAMBLO_BINARY, "watch"});
  // The widgets folder is missing: reported, and the others are watched.
  EXPECT_NE(log().find("Failed to access path widgets/: "), std::string::npos) << log();
  EXPECT_EQ(countOf(log(), "Running Compiler..."), 0) << "no build is made when watching starts";

  WriteFile(td.path(), "dist/stray.html", "x");
  WriteFile(td.path(), "logs/other.log", "x");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(countOf(log(), kRebuilt), 0) << log();

  WriteFile(td.path(), "pages/index.html", "[CONTENT]version two[/CONTENT]");
  ASSERT_TRUE(WaitFor([&] { return countOf(log(), kRebuilt) >= 1; }, 15s)) << log();
  EXPECT_NE(ReadFile(td / "dist/index.html").find("version two"), std::string::npos);
  EXPECT_EQ(ReadFile(td / "dist/site.css"), "body{}");
  // The message follows the build's own lines.
  EXPECT_LT(log().rfind("Running Compiler..."), log().rfind(kRebuilt));

  // A template edit reaches the pages: the template cache was emptied.
  WriteFile(td.path(), "templates/base.tmpl", "<html><main>[CONTENT]</main></html>");
  ASSERT_TRUE(WaitFor([&] { return countOf(log(), kRebuilt) >= 2; }, 15s)) << log();
  EXPECT_NE(ReadFile(td / "dist/index.html").find("<main>version two</main>"), std::string::npos)
      << ReadFile(td / "dist/index.html");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(countOf(log(), kRebuilt), 2) << log();
}

TEST_F(WatchCommand, WatchLimitIsReportedAndTheRestIsWatched) {
  WriteFile(td.path(), "pages/blog/post.html", "[CONTENT]post[/CONTENT]");
  WriteFile(td.path(), "widgets/button.tmpl", "b");
  // Two watches: includes/ and pages/; pages/blog, templates/ and widgets/ are over the limit.
  // The sanitizers check that their runtime is loaded first; the limit's library goes before it.
  startWatch({"sh", "-c",
              "LD_PRELOAD=" TAMBLO_INOTIFY_LIMIT " TAMBLO_TEST_INOTIFY_WATCHES=2 "
              "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:verify_asan_link_order=0\" exec \"$0\" watch",
              TAMBLO_BINARY});
  std::string l = log();
  EXPECT_EQ(countOf(l, "inotify watch limit reached"), 1) << l;
  EXPECT_NE(l.find("/proc/sys/fs/inotify/max_user_watches"), std::string::npos) << l;
  EXPECT_NE(l.find("sysctl fs.inotify.max_user_watches="), std::string::npos) << l;

  WriteFile(td.path(), "pages/index.html", "[CONTENT]version two[/CONTENT]");
  ASSERT_TRUE(WaitFor([&] { return countOf(log(), kRebuilt) >= 1; }, 15s)) << log();
  EXPECT_NE(ReadFile(td / "dist/index.html").find("version two"), std::string::npos);
}

// Over HTTP: a saved page is served anew, and an open live-reload stream
// hears of the rebuild with what it logged.
TEST_F(WatchCommand, SavedPageIsServedAndOpenPagesHearOfIt) {
  WriteFile(td.path(), "config.json",
            R"({"parser": {"log_level": 5, "port_number": ")" + std::to_string(port) +
                R"("}, "watch": {"live_reload": true, "host": "127.0.0.1"}})");
  startWatch({TAMBLO_BINARY, "watch"});
  ASSERT_EQ(testsupport::RunTamblo({"compile"}, td.path()).status, 0);
  testhttp::Response page;
  ASSERT_TRUE(WaitFor([&] { return (page = testhttp::Get(port, "/")).status == 200; }, 15s)) << page.error;
  EXPECT_NE(page.body.find("version one"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<script>"), std::string::npos) << "no live-reload script";

  int fd = testhttp::Dial(port);
  ASSERT_GE(fd, 0);
  std::string open = "GET /__tamblo/live-reload HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, open.data(), open.size(), MSG_NOSIGNAL), static_cast<ssize_t>(open.size()));
  std::string stream;
  auto heard = [&](const std::string& what) {
    return WaitFor(
        [&] {
          pollfd p{fd, POLLIN, 0};
          char buf[4096];
          if (::poll(&p, 1, 0) > 0) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) stream.append(buf, static_cast<size_t>(n));
          }
          return stream.find(what) != std::string::npos;
        },
        15s);
  };
  ASSERT_TRUE(heard("event: state")) << stream;

  WriteFile(td.path(), "pages/index.html", "[CONTENT]version two [NOSUCHWIDGET]x[/NOSUCHWIDGET][/CONTENT]");
  EXPECT_TRUE(heard("event: rebuild")) << stream << log();
  EXPECT_TRUE(heard("nosuchwidget")) << stream;
  EXPECT_TRUE(heard("\"css\":false")) << stream;
  page = testhttp::Get(port, "/");
  EXPECT_NE(page.body.find("version two"), std::string::npos) << page.body;
  ::close(fd);
}

// A file rewritten every 200 ms never leaves the quiet period: the pending
// changes are still rebuilt, at the latest 2 s after the first.
TEST_F(WatchCommand, AStreamOfChangesThatNeverPausesStillGetsRebuilds) {
  startWatch({TAMBLO_BINARY, "watch"});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      WriteFile(td.path(), "includes/ticker.txt", std::to_string(i));
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  WriteFile(td.path(), "pages/index.html", "[CONTENT]edited during the stream[/CONTENT]");
  bool rebuilt = WaitFor([&] { return ReadFile(td / "dist/index.html").find("edited during") != std::string::npos; },
                         15s);
  stop = true;
  writer.join();
  EXPECT_TRUE(rebuilt) << log();
}

// A source folder deleted and made again, or swapped for another, is
// watched again: it is rebuilt at once, and so are later edits in it.
TEST_F(WatchCommand, SourceFolderDeletedAndRestoredIsWatchedAgain) {
  startWatch({TAMBLO_BINARY, "watch"});
  TempDir backup;
  std::filesystem::copy(td / "pages", backup / "pages", std::filesystem::copy_options::recursive);
  WriteFile(backup.path(), "pages/index.html", "[CONTENT]restored[/CONTENT]");

  std::filesystem::remove_all(td / "pages");
  std::filesystem::copy(backup / "pages", td / "pages", std::filesystem::copy_options::recursive);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(td / "dist/index.html").find("restored") != std::string::npos; }, 15s))
      << log();
  WriteFile(td.path(), "pages/index.html", "[CONTENT]edited after the restore[/CONTENT]");
  ASSERT_TRUE(WaitFor([&] { return ReadFile(td / "dist/index.html").find("after the restore") != std::string::npos; },
                      15s))
      << log();

  // mv pages old; mv new pages
  std::filesystem::copy(backup / "pages", td / "new", std::filesystem::copy_options::recursive);
  WriteFile(td.path(), "new/index.html", "[CONTENT]swapped in[/CONTENT]");
  std::filesystem::rename(td / "pages", td / "old");
  std::filesystem::rename(td / "new", td / "pages");
  ASSERT_TRUE(WaitFor([&] { return ReadFile(td / "dist/index.html").find("swapped in") != std::string::npos; }, 15s))
      << log();
  WriteFile(td.path(), "pages/index.html", "[CONTENT]edited after the swap[/CONTENT]");
  EXPECT_TRUE(WaitFor([&] { return ReadFile(td / "dist/index.html").find("after the swap") != std::string::npos; },
                      15s))
      << log();
}

}  // namespace
