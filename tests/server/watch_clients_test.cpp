// `tamblo watch` on the starter against clients and limits of the machine: a
// live-reload stream closed, half-closed or reset at any moment, a 404 for a
// typed path, a request body of untrusted length, a file size limit; and a
// server in this process under thousands of live-reload connect/close races
// while rebuilds are reported (the sanitizer lanes run it too).

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server/client.h"
#include "server/server.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Sanitized builds run several times slower: fewer rounds there.
bool sanitized() { return std::getenv("TAMBLO_SANITIZED") != nullptr; }

const std::string kStreamRequest =
    "GET " + std::string(server::kLiveReloadPath) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

enum class Ending { Close, HalfClose, Reset };
const char* name(Ending e) { return e == Ending::Close ? "close" : e == Ending::HalfClose ? "half-close" : "reset"; }

// Waits up to limit for fd to have something to read (or its end).
bool readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

// A connection to 127.0.0.1:port whose port, once closed, waits out its
// TIME_WAIT without keeping a server that binds with SO_REUSEADDR (as tamblo
// does) from the port a test beside this one has just chosen for it.
int dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Opens a live-reload stream and leaves it the way ending says: at once,
// right after the request as a closing tab does, or once the answer has
// begun. A half-closed client reads on until the server closes. False when
// no connection could be made.
bool openAndLeave(int port, Ending ending, bool readFirst) {
  int fd = dial(port);
  if (fd < 0) return false;
  (void)!::send(fd, kStreamRequest.data(), kStreamRequest.size(), MSG_NOSIGNAL);
  char buf[4096];
  if (readFirst && readable(fd, 10s)) (void)!::recv(fd, buf, sizeof buf, 0);
  switch (ending) {
    case Ending::Close:
      break;
    case Ending::HalfClose: {
      ::shutdown(fd, SHUT_WR);
      auto deadline = Clock::now() + 10s;
      while (Clock::now() < deadline && readable(fd, 1s) && ::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      break;
    }
    case Ending::Reset: {
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      break;
    }
  }
  ::close(fd);
  return true;
}

size_t openFds(pid_t pid) {
  size_t n = 0;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
  }
  return n;
}

// The signals a process ignores, from /proc/<pid>/status.
unsigned long long ignoredSignals(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// Reads from fd until the server closes it or limit passes.
std::string readToEnd(int fd, std::chrono::milliseconds limit) {
  std::string got;
  char buf[4096];
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!readable(fd, std::max(left, 0ms))) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The starter workspace on a free port, and `tamblo watch` running in it.
class WatchOnStarter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testsupport::RunTamblo({"install"}, ws.path()).status, 0);
    port = testsupport::FreePort();
    std::string config = ReadFile(ws / "config.json");
    size_t at = config.find("\"port_number\": \"8080\"");
    ASSERT_NE(at, std::string::npos) << config;
    config.replace(at, 21, "\"port_number\": \"" + std::to_string(port) + "\"");
    WriteFile(ws.path(), "config.json", config);
  }

  // Starts watch after the shell text prelude (such as a ulimit) and waits
  // for the home page.
  void start(const std::string& prelude = "") {
    ASSERT_TRUE(watch.Start({"sh", "-c", prelude + "exec \"$0\" watch", TAMBLO_BINARY}, ws.path(), ws / "out.txt",
                            ws / "err.txt"));
    ASSERT_TRUE(WaitFor([&] { return home().status == 200; }, 60s)) << out() << err();
  }

  testhttp::Response home() { return testhttp::Send(port, "GET", "/", {}, {}, 5s); }
  std::string out() const { return ReadFile(ws / "out.txt"); }
  std::string err() const { return ReadFile(ws / "err.txt"); }

  TempDir ws;
  int port = 0;
  testsupport::Process watch;
};

// A tab that closes just as its event stream opens: the stream's answer may
// still be on its way when the client's end arrives. However the client goes,
// watch keeps running and gives back the connection.
TEST_F(WatchOnStarter, LiveReloadStreamsClosedAtAnyMomentLeaveWatchServing) {
  start();
  // Each I/O thread makes its descriptors when its first connection comes:
  // enough streams that every thread has had some.
  for (unsigned i = 0; i < 4 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
    ASSERT_TRUE(openAndLeave(port, Ending::Close, true));
  }
  const size_t baseFds = openFds(watch.pid());
  const int rounds = sanitized() ? 200 : 500;
  for (Ending ending : {Ending::Close, Ending::HalfClose, Ending::Reset}) {
    SCOPED_TRACE(name(ending));
    for (int i = 0; i < rounds; ++i) {
      ASSERT_TRUE(openAndLeave(port, ending, i % 4 == 3)) << "no connection after " << i;
      if (i % 20 == 0) {
        ASSERT_TRUE(watch.Running()) << "watch ended after " << i << " streams\n" << err();
      }
    }
    ASSERT_TRUE(watch.Running()) << err();
  }
  testhttp::Response r = home();
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(server::kLiveReloadPath), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return openFds(watch.pid()) <= baseFds; }, 20s))
      << openFds(watch.pid()) << " descriptors open, " << baseFds << " before";
  EXPECT_EQ(err(), "");
}

// A 404 carries the not-found page whatever the path's extension, and says
// so; a body whose length is in doubt gets 400 and the connection closes
// before the bytes after it can pass for a request.
TEST_F(WatchOnStarter, AnswersLabelledAndFramedAsSent) {
  start();
  testhttp::Response r = testhttp::Get(port, "/nope.json");
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.body.find("<html"), std::string::npos) << r.body.substr(0, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");

  int fd = testhttp::Dial(port);
  ASSERT_GE(fd, 0);
  const std::string bytes =
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 5\r\n\r\nhello"
      "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  std::string got = readToEnd(fd, 20s);
  ::close(fd);
  testhttp::Response first;
  size_t used = testhttp::Parse(got, false, first);
  ASSERT_GT(used, 0u) << got;
  EXPECT_EQ(first.status, 400);
  EXPECT_EQ(first.Header("Connection"), "close");
  EXPECT_EQ(got.substr(used), "") << "the smuggled request was answered";
}

// Under a file size limit a page too big to write fails its rebuild (EFBIG)
// instead of ending watch with SIGXFSZ; the site in place is still served
// and the next edit is built. compile, too, ends by its own choice.
TEST_F(WatchOnStarter, FileSizeLimitFailsTheWriteNotTheProcess) {
  // 512 blocks: far above every starter file (dash counts 512-byte blocks,
  // bash 1024-byte ones), far below the page.
  const std::string limit = "ulimit -f 512; ";
  const std::string big = "[CONTENT]" + std::string(2 << 20, 'x') + "[/CONTENT]";
  {
    TempDir other;
    ASSERT_EQ(testsupport::RunTamblo({"install"}, other.path()).status, 0);
    WriteFile(other.path(), "pages/big.html", big);
    testsupport::RunOptions o;
    o.prelude = limit;
    testsupport::RunResult c = testsupport::RunTamblo({"compile"}, other.path(), o);
    EXPECT_LT(c.status, 128) << "compile ended by signal " << c.status - 128 << "\n" << c.err;
  }

  start(limit);
  EXPECT_TRUE(ignoredSignals(watch.pid()) & (1ull << (SIGXFSZ - 1)));
  // The home page without its live-reload script, whose rebuild id changes.
  auto homePage = [&] {
    std::string body = home().body;
    return body.substr(0, body.find("<script>// Live reload"));
  };
  const std::string before = homePage();
  ASSERT_NE(before.find("<html"), std::string::npos);
  // Written whole beside the pages and moved in, so one rebuild sees it.
  WriteFile(ws.path(), "big.html.new", big);
  fs::rename(ws / "big.html.new", ws / "pages/big.html");
  auto tried = [&] {
    return !watch.Running() || out().find("pages/big.html") != std::string::npos ||
           err().find("failed") != std::string::npos;
  };
  EXPECT_TRUE(WaitFor(tried, 60s)) << out() << err();
  ASSERT_TRUE(watch.Running()) << "watch ended under the file size limit\n" << err();
  EXPECT_EQ(homePage(), before);
  testhttp::Response page = testhttp::Get(port, "/big.html");
  EXPECT_TRUE(page.status != 200 || page.body.size() > (2u << 20)) << "a cut page is served: " << page.body.size();

  // The next save is built and served.
  std::string index = ReadFile(ws / "pages/index.html");
  size_t at = index.find("[CONTENT]");
  ASSERT_NE(at, std::string::npos) << index;
  WriteFile(ws.path(), "pages/index.html", index.insert(at + 9, "after the limit "));
  EXPECT_TRUE(WaitFor([&] { return home().body.find("after the limit") != std::string::npos; }, 60s))
      << out() << err();
  EXPECT_TRUE(watch.Running());
}

// Thousands of streams opened and left at once or a moment later, closed,
// half-closed or reset, from several threads, while rebuilds are reported
// without pause: no stream outlives its client, and a tab that opens after
// it all hears the next rebuild. Bounded in count and in time.
TEST(LiveReloadStress, ConnectCloseRacesWhileRebuildsAreReported) {
  testsupport::LogCapture log;
  TempDir tmp;
  WriteFile(tmp.path(), "dist/index.html", "<!DOCTYPE html><body>home</body>");
  server::Server srv(server::Site{tmp / "dist", "index.html", "404.html", true});
  ASSERT_TRUE(srv.Listen("127.0.0.1", "0").ok());
  const int port = srv.Port();
  auto serving = std::async(std::launch::async, [&] { return srv.Serve(); });

  const int kThreads = 4;
  const int perThread = sanitized() ? 500 : 1000;
  const auto deadline = Clock::now() + (sanitized() ? 120s : 60s);
  std::atomic<int> opened{0}, failed{0};
  std::atomic<bool> done{false};
  // Reports as fast as a busy rebuild loop could, so that events are on
  // their way to streams whose clients are leaving.
  std::thread reporter([&] {
    for (unsigned n = 0; !done; ++n) {
      srv.NotifyRebuild({n % 2 ? "includes/css/styles.css" : "pages/index.html"}, {"WARN: rebuild " + std::to_string(n)});
      std::this_thread::sleep_for(200us);
    }
  });
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < perThread && Clock::now() < deadline; ++i) {
        Ending ending = static_cast<Ending>((i + t) % 3);
        if (openAndLeave(port, ending, (i / 3 + t) % 2)) ++opened;
        else ++failed;
      }
    });
  }
  for (auto& c : clients) c.join();
  done = true;
  reporter.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GE(opened.load(), kThreads * 100) << "too few rounds before the deadline";
  EXPECT_TRUE(WaitFor([&] { return srv.LiveStreams() == 0; }, 30s)) << srv.LiveStreams() << " streams left";

  // The hub still serves a new tab.
  int tab = testhttp::Dial(port);
  ASSERT_GE(tab, 0);
  ASSERT_EQ(::send(tab, kStreamRequest.data(), kStreamRequest.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(kStreamRequest.size()));
  ASSERT_TRUE(WaitFor([&] { return srv.LiveStreams() == 1; }, 20s));
  srv.NotifyRebuild({"pages/index.html"}, {"WARN: the last one"});
  std::string heard;
  EXPECT_TRUE(WaitFor(
      [&] {
        heard += readToEnd(tab, 100ms);
        return heard.find("WARN: the last one") != std::string::npos;
      },
      20s))
      << heard;
  ::close(tab);
  EXPECT_TRUE(WaitFor([&] { return srv.LiveStreams() == 0; }, 20s));
  EXPECT_EQ(testhttp::Get(port, "/").status, 200);
  srv.Stop();
  EXPECT_TRUE(serving.get().ok());
}

}  // namespace
