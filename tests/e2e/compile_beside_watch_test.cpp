// A reader of a site served by `tamblo watch` never sees it half-built while
// `tamblo compile` rebuilds it beside the watch: a client on loopback polls
// pages of a 2,000-page site through a bounded loop of compiles, and every
// answer is 200 with a whole page.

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
  // A server that accepts but stops sending makes recv fail after 10 seconds, so the read loop
  // ends and the caller judges whatever had arrived.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // "Connection: close" matters because the loop below reads until the peer closes; no
    // Content-Length is parsed.
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
    // otherwise end the whole test process.
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[16384];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  int status = 0;
  // The minor version is matched but not stored, so "HTTP/1.1 200 OK" gives 200. After a failed
  // connect raw is empty, nothing matches and the status is 0.
  if (std::sscanf(raw.c_str(), "HTTP/1.%*d %d", &status) != 1) return {0, raw};
  size_t head = raw.find("\r\n\r\n");
  return {status, head == std::string::npos ? "" : raw.substr(head + 4)};
}

// Only the variable's presence counts: setting it to 0 or to nothing still selects the smaller
// run.
bool sanitized() { return std::getenv("TAMBLO_SANITIZED") != nullptr; }

TEST(CompileBesideWatch, NoReaderSeesAHalfBuiltSite) {
  const int kPages = sanitized() ? 400 : 2000, kCompiles = sanitized() ? 3 : 5;
  TempDir td;
  int port = testsupport::FreePort();
  testsupport::WriteFile(td.path(), "config.json",
                         R"({"site": {}, "watch": {"host": "127.0.0.1", "incremental": false},
                             "parser": {"log_level": 3, "port_number": ")" +
                             std::to_string(port) + R"("}})");
  testsupport::WriteFile(td.path(), "templates/base.tmpl", "<html>[CONTENT]</html>");
  for (int i = 0; i < kPages; ++i) {
    std::string n = std::to_string(i);
    // The last digit picks the folder, so page 1999 is s9/p1999.html. The 200 x's let the client
    // tell a full body from a cut one by its length.
    testsupport::WriteFile(td.path(), "pages/s" + std::to_string(i % 10) + "/p" + n + ".html",
                           "[CONTENT]page " + n + " " + std::string(200, 'x') + "[/CONTENT]");
  }
  ASSERT_EQ(testsupport::RunTamblo({"compile"}, td.path()).status, 0);
  const std::string before = testsupport::ReadFile(td / "dist/s9/p1999.html");
  testsupport::Process watch;
  ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, td.path(), td / "watch.out", td / "watch.err"));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(td / "watch.out").find("Built the site") != std::string::npos; }, 60s))
      << ReadFile(td / "watch.out") << ReadFile(td / "watch.err");

  auto page = [](int i) { return "/s" + std::to_string(i % 10) + "/p" + std::to_string(i) + ".html"; };
  // With 2,000 pages these are p1999, p999, p0 and p1005, from folders s9, s0 and s5.
  const std::string polled[] = {page(kPages - 1), page(kPages / 2 - 1), page(0), page(kPages / 2 + 5)};
  std::atomic<bool> stop{false};
  std::atomic<int> asks{0}, bad{0};
  std::string firstBad;
  std::thread client([&] {
    const auto end = std::chrono::steady_clock::now() + 240s;  // bounded whatever happens to the compiles
    for (size_t i = 0; !stop && std::chrono::steady_clock::now() < end; ++i) {
      const std::string& path = polled[i % std::size(polled)];
      auto [status, body] = Get(port, path);
      ++asks;
      // The opening, length and closing tag must all fit. The length test has to come before
      // substr, which throws when a body shorter than 7 characters makes the offset wrap around.
      bool whole = body.rfind("<html>page ", 0) == 0 && body.size() > 200 && body.substr(body.size() - 7) == "</html>";
      if (status != 200 || !whole) {
        // Only the client thread writes firstBad, and the main thread reads it after join, so it
        // needs no lock.
        if (bad++ == 0) firstBad = path + " -> " + std::to_string(status) + " " + body.substr(0, 80);
      }
    }
  });
  for (int k = 0; k < kCompiles; ++k) {
    testsupport::RunResult r = testsupport::RunTamblo({"compile"}, td.path());
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Set before join, or the client would go on polling until its 240-second limit.
  stop = true;
  client.join();
  std::printf("compile beside watch: %d compiles, %d answers, %d not 200 or not whole\n", kCompiles, asks.load(),
              bad.load());
  // Keeps the test from passing on too few polls: five compiles need at least six requests.
  EXPECT_GT(asks, kCompiles);
  EXPECT_EQ(bad, 0) << "first bad answer: " << firstBad << " (of " << asks << " asks)";
  // The same files as before, and nothing left beside the output folder.
  EXPECT_EQ(testsupport::ReadFile(td / "dist/s9/p1999.html"), before);
  EXPECT_TRUE(WaitFor([&] { return !testsupport::Exists(td / ".dist.staging"); }, 10s));
}

}  // namespace
