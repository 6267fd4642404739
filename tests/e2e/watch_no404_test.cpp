// A reader of `tamblo watch` never sees a half-built site: a client polls pages
// of a 2,000-page site over plain HTTP/1.1 while the site is rebuilt 100 times,
// and every answer is a whole page.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;

// One GET over a fresh connection: the status code and the body, or status 0
// when the connection failed.
std::pair<int, std::string> Get(int port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {0, ""};
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[16384];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  int status = 0;
  if (std::sscanf(raw.c_str(), "HTTP/1.%*d %d", &status) != 1) return {0, raw};
  size_t head = raw.find("\r\n\r\n");
  return {status, head == std::string::npos ? "" : raw.substr(head + 4)};
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The sanitizer lanes run several times slower: a smaller site and fewer
// rounds there check the same property.
bool sanitized() { return std::getenv("TAMBLO_SANITIZED") != nullptr; }

TEST(WatchNo404, PollingThroughOneHundredRebuildsOfATwoThousandPageSite) {
  const int kPages = sanitized() ? 400 : 2000, kRebuilds = sanitized() ? 20 : 100;
  TempDir td;
  int port = testsupport::FreePort();
  testsupport::WriteFile(td.path(), "config.json",
                         R"({"parser": {"log_level": 5, "port_number": ")" + std::to_string(port) + R"("}})");
  testsupport::WriteFile(td.path(), "templates/base.tmpl", "<html>[CONTENT]</html>");
  for (int i = 0; i < kPages; ++i) {
    std::string n = std::to_string(i);
    testsupport::WriteFile(td.path(), "pages/s" + std::to_string(i % 10) + "/p" + n + ".html",
                           "[CONTENT]page " + n + " " + std::string(200, 'x') + "[/CONTENT]");
  }
  ASSERT_EQ(testsupport::RunTamblo({"compile"}, td.path()).status, 0);
  testsupport::Process watch;
  ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, td.path()));
  auto log = [&] { return ReadFile(td / "logs/error_logs.log"); };
  ASSERT_TRUE(WaitFor([&] { return log().find("Watching for changes...") != std::string::npos; }, 15s)) << log();
  ASSERT_TRUE(WaitFor([&] { return Get(port, "/s0/p0.html").first == 200; }, 15s));

  // The last pages in build order are the ones a build in place leaves
  // missing longest.
  auto page = [](int i) { return "/s" + std::to_string(i % 10) + "/p" + std::to_string(i) + ".html"; };
  const std::string polled[] = {page(kPages - 1), page(kPages / 2 - 1), page(0), page(kPages / 2 + 5)};
  std::atomic<bool> stop{false};
  std::atomic<int> asks{0}, bad{0};
  std::string firstBad;
  std::thread client([&] {
    for (size_t i = 0; !stop; ++i) {
      const std::string& path = polled[i % std::size(polled)];
      auto [status, body] = Get(port, path);
      ++asks;
      bool whole = body.rfind("<html>page ", 0) == 0 && body.size() > 200 && body.substr(body.size() - 7) == "</html>";
      if (status != 200 || !whole) {
        if (bad++ == 0) firstBad = path + " -> " + std::to_string(status) + " " + body.substr(0, 80);
      }
    }
  });
  for (int k = 1; k <= kRebuilds; ++k) {
    testsupport::WriteFile(td.path(), "pages/s3/p3.html", "[CONTENT]page 3 save " + std::to_string(k) + " " +
                                                             std::string(200, 'x') + "[/CONTENT]");
    ASSERT_TRUE(WaitFor([&] { return countOf(log(), "Changes detected: Regenerating static files..") >= k; }, 60s))
        << "rebuild " << k;
  }
  stop = true;
  client.join();
  EXPECT_GT(asks, kRebuilds);
  EXPECT_EQ(bad, 0) << "first bad answer: " << firstBad << " (of " << asks << " asks)";
}

// The watcher is armed before the server takes its first request: a page
// saved the moment the first answer arrives is always rebuilt.
TEST(WatchStart, ASaveRightAfterTheFirstAnswerIsNeverLost) {
  const int kPages = sanitized() ? 1000 : 10000, kRounds = sanitized() ? 5 : 20;
  TempDir td;
  int port = testsupport::FreePort();
  testsupport::WriteFile(td.path(), "config.json",
                         R"({"parser": {"log_level": 3, "port_number": ")" + std::to_string(port) + R"("}})");
  testsupport::WriteFile(td.path(), "templates/base.tmpl", "<html>[CONTENT]</html>");
  // Many folders: arming the watcher takes a while.
  for (int i = 0; i < kPages; ++i) {
    testsupport::WriteFile(td.path(), "pages/s" + std::to_string(i % 500) + "/p" + std::to_string(i) + ".html",
                           "[CONTENT]page " + std::to_string(i) + "[/CONTENT]");
  }
  testsupport::WriteFile(td.path(), "pages/index.html", "[CONTENT]round 0[/CONTENT]");
  ASSERT_EQ(testsupport::RunTamblo({"compile"}, td.path()).status, 0);
  // Each round rebuilds the whole site: on a machine so loaded that the
  // rounds would not end well inside the test's time limit, fewer are run.
  const auto budget = std::chrono::steady_clock::now() + 150s;
  for (int k = 1; k <= kRounds && (k <= 5 || std::chrono::steady_clock::now() < budget); ++k) {
    SCOPED_TRACE("round " + std::to_string(k));
    testsupport::Process watch;
    ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, td.path()));
    ASSERT_TRUE(WaitFor([&] { return Get(port, "/").first == 200; }, 30s));
    const std::string marker = "round " + std::to_string(k);
    testsupport::WriteFile(td.path(), "pages/index.html", "[CONTENT]" + marker + "[/CONTENT]");
    EXPECT_TRUE(WaitFor([&] { return Get(port, "/").second.find(marker) != std::string::npos; }, 90s))
        << Get(port, "/").second;
  }
}

}  // namespace
