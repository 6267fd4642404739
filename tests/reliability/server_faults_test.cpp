// The development server against hostile or careless clients: malformed and
// oversized requests, a crowd of idle connections, and clients that go away in
// the middle of an answer. The server must answer or close, never crash or
// hang, keep serving everyone else, and give back every descriptor.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/client.h"
#include "server/server.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;
using testsupport::TempDir;

const std::string kHome = "<!DOCTYPE html><title>home</title>";
const std::string kNotFound = "<!DOCTYPE html><title>not found</title>";
// Far more than the socket buffers hold, so the server is still writing when
// the client leaves.
constexpr size_t kBigSize = 16u << 20;

// Sanitized builds run several times slower: fewer rounds there.
bool sanitized() { return std::getenv("TAMBLO_SANITIZED") != nullptr; }

size_t openFds(pid_t pid = 0) {
  std::string dir = pid ? "/proc/" + std::to_string(pid) + "/fd" : "/proc/self/fd";
  size_t n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
  }
  return n;  // the listing's own descriptor is counted every time alike
}

// A field of /proc/<pid>/status, e.g. "Threads" or "SigIgn".
std::string statusField(const std::string& name, pid_t pid = 0) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      size_t v = line.find_first_not_of(" \t", name.size() + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
  }
  return "";
}

size_t threadCount() { return std::stoul("0" + statusField("Threads")); }

// The soft descriptor limit raised to the hard one; returns the new soft limit.
rlim_t raiseFdLimit() {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    ::getrlimit(RLIMIT_NOFILE, &rl);
  }
  return rl.rlim_cur;
}

int dial(int port) { return testhttp::Dial(port); }

// Sends what the peer takes; a peer that closes early ends it quietly.
void sendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// What came back on a raw connection.
struct Reply {
  int status = 0;       // from the status line; 0 when none came
  bool closed = false;  // the server closed or reset the connection
  bool hung = false;    // neither an answer nor a close before the deadline
  std::string bytes;
};

// Reads from fd until the server closes, one whole answer has come (its head
// and Content-Length bytes), or the deadline passes.
Reply readReply(int fd, std::chrono::milliseconds limit) {
  Reply r;
  auto deadline = Clock::now() + limit;
  size_t want = std::string::npos;
  char buf[16384];
  for (;;) {
    if (want != std::string::npos && r.bytes.size() >= want) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      r.hung = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
    size_t end = r.bytes.find("\r\n\r\n");
    if (want == std::string::npos && end != std::string::npos) {
      size_t cl = r.bytes.find("Content-Length: ");
      want = end + 4 + (cl < end ? std::stoul(r.bytes.substr(cl + 16)) : 0);
    }
  }
  if (r.bytes.rfind("HTTP/1.", 0) == 0 && r.bytes.size() > 12) r.status = std::atoi(r.bytes.c_str() + 9);
  return r;
}

// Sends raw bytes on a new connection and reads what comes back.
Reply exchange(int port, const std::string& request, std::chrono::milliseconds limit = 20s) {
  int fd = dial(port);
  if (fd < 0) return Reply{0, true, false, "<connect failed>"};
  sendAll(fd, request);
  Reply r = readReply(fd, limit);
  ::close(fd);
  return r;
}

// Closes with a reset instead of an orderly close.
void resetClose(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// A normal request on a fresh connection: the home page, or why not.
std::string fetchHome(int port) {
  testhttp::Response res = testhttp::Get(port, "/");
  if (!res) return "error " + res.error;
  if (res.status != 200) return "status " + std::to_string(res.status);
  return res.body;
}

// A site on 127.0.0.1 at a free port, served in the background.
class ServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteTree(dist, {{"index.html", kHome}, {"404.html", kNotFound}});
    testsupport::WriteFile(dist, "big.bin", std::string(kBigSize, 'x'));
    // A short head limit, so that the cut-off requests below end soon.
    srv = std::make_unique<server::Server>(server::Site{dist, "index.html", "404.html"},
                                           server::Limits{2s, 10s, 30s});
    util::Status err = srv->Listen("127.0.0.1", "0");
    ASSERT_TRUE(err.ok()) << err.Text();
    port = srv->Port();
    serving = std::async(std::launch::async, [this] { return srv->Serve(); });
    ASSERT_EQ(fetchHome(port), kHome);
  }

  void TearDown() override {
    if (srv) {
      srv->Stop();
      EXPECT_TRUE(serving.get().ok());
    }
  }

  // Waits until the process holds no more descriptors than it did at base:
  // the server has closed its side of every connection.
  bool fdsBackTo(size_t base, std::chrono::milliseconds limit = 30s) {
    return testsupport::WaitFor([&] { return openFds() <= base; }, limit);
  }

  testsupport::LogCapture log;  // the not-found warnings go here
  TempDir tmp;
  std::string dist = tmp / "dist";
  std::unique_ptr<server::Server> srv;
  std::future<util::Status> serving;
  int port = 0;
};

// Each malformed or oversized request gets a client error or a closed
// connection, promptly, and the server keeps answering everyone else.
TEST_F(ServerFaults, MalformedAndOversizedRequests) {
  const std::string host = "Host: 127.0.0.1\r\n";
  std::string manyHeaders = "GET / HTTP/1.1\r\n" + host;
  for (int i = 0; i < 10000; ++i) manyHeaders += "X-Filler-" + std::to_string(i) + ": some value\r\n";
  manyHeaders += "\r\n";

  struct Case {
    const char* name;
    std::string request;
    bool okAllowed;  // a lenient but correct answer is fine too
  };
  const Case cases[] = {
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 garbage\r\n\r\n"s, false},
      // A client that stops halfway is dropped once the head limit passes.
      {"request line cut short", "GET /index.ht", false},
      {"empty line only", "\r\n\r\n", false},
      {"method alone", "GET\r\n\r\n", false},
      {"missing version", "GET / \r\n" + host + "\r\n", false},
      {"HTTP/0.9 style", "GET /\r\n\r\n", false},
      {"unknown version", "GET / HTTP/7.3\r\n" + host + "\r\n", false},
      {"bad method", "G(E)T / HTTP/1.1\r\n" + host + "\r\n", false},
      {"unknown method", "BREW / HTTP/1.1\r\n" + host + "\r\n", false},
      {"lower-case method", "get / HTTP/1.1\r\n" + host + "\r\n", false},
      {"absurdly long target", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n" + host + "\r\n", false},
      {"bare LF line ends", "GET / HTTP/1.1\nHost: 127.0.0.1\n\n", true},
      {"non-ASCII target", "GET /\xc3\xa9t\xff\xfe\x80 HTTP/1.1\r\n" + host + "\r\n", false},
      {"non-ASCII method", "G\xc3\x89T / HTTP/1.1\r\n" + host + "\r\n", false},
      {"NUL in the request line", "GET /\0x HTTP/1.1\r\n"s + host + "\r\n", false},
      {"header without a colon", "GET / HTTP/1.1\r\n" + host + "no colon here\r\n\r\n", true},
      {"non-ASCII header", "GET / HTTP/1.1\r\n" + host + "X-\xff\xfe: \x80\x81\r\n\r\n", true},
      {"1 MB header line", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(1 << 20, 'b') + "\r\n\r\n", false},
      {"10,000 header lines", manyHeaders, false},
  };
  size_t base = openFds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto began = Clock::now();
    Reply r = exchange(port, c.request);
    EXPECT_FALSE(r.hung) << "no answer and no close after " << (Clock::now() - began) / 1ms << " ms";
    if (r.status != 0) {
      if (c.okAllowed && r.status == 200) {
        EXPECT_TRUE(r.bytes.ends_with(kHome)) << r.bytes.substr(0, 200);
      } else {
        EXPECT_GE(r.status, 400) << r.bytes.substr(0, 200);
        EXPECT_LT(r.status, 500) << r.bytes.substr(0, 200);
      }
    } else {
      EXPECT_TRUE(r.closed) << r.bytes.substr(0, 200);
    }
    EXPECT_EQ(fetchHome(port), kHome) << "the server stopped answering";
  }
  EXPECT_TRUE(fdsBackTo(base)) << openFds() << " descriptors open, " << base << " before";
}

// A header that never ends must not be read into memory without end: the
// server gives up on the request long before the client is done sending.
TEST_F(ServerFaults, EndlessRequestHeadIsCutOff) {
  constexpr size_t kEndless = 64u << 20;
  size_t base = openFds();
  for (const char* head : {"GET /", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Endless: "}) {
    SCOPED_TRACE(head);
    int fd = dial(port);
    ASSERT_GE(fd, 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sendAll(fd, head);
    const std::string chunk(64 * 1024, 'a');
    size_t sent = 0;
    while (sent < kEndless) {
      ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    EXPECT_LT(sent, kEndless) << "the server took all of it";
    Reply r = readReply(fd, 10s);
    EXPECT_FALSE(r.hung);
    if (r.status) {
      EXPECT_EQ(r.status / 100, 4) << r.bytes.substr(0, 200);
    }
    ::close(fd);
    EXPECT_EQ(fetchHome(port), kHome);
  }
  EXPECT_TRUE(fdsBackTo(base)) << openFds() << " descriptors open, " << base << " before";
}

// A thousand connections opened and left idle, some halfway through a
// request, must not starve a client that keeps asking; once they are closed
// every descriptor comes back, and the connection threads end when idle.
TEST_F(ServerFaults, IdleConnectionsDoNotStarveOthers) {
  const int kIdle = sanitized() ? 200 : 1000;
  // Both ends of every connection live in this process.
  rlim_t limit = raiseFdLimit();
  ASSERT_GT(limit, static_cast<rlim_t>(2 * kIdle + 200))
      << "the hard descriptor limit is too low for " << kIdle << " connections";

  size_t baseFds = openFds();
  size_t baseThreads = threadCount();
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int fd = dial(port);
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
    // Every fourth one stops in the middle of its request.
    if (i % 4 == 0) sendAll(fd, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ");
    idle.push_back(fd);
  }

  // Let the server accept the whole crowd (both ends of each connection are
  // open here then, give or take the fixture's first request, whose server
  // end may have been open when the count was taken), so the times below are
  // those of a server holding them all.
  testsupport::WaitFor([&] { return openFds() + 2 >= baseFds + 2 * static_cast<size_t>(kIdle); }, 20s);

  // Meanwhile a client asks again and again, each time on a new connection
  // like a browser opening one more; every answer is whole and none waits
  // for the idle crowd to time out.
  const int kAsks = sanitized() ? 5 : 20;
  auto worst = 0ms;
  for (int i = 0; i < kAsks; ++i) {
    auto began = Clock::now();
    ASSERT_EQ(fetchHome(port), kHome) << "ask " << i;
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LT(worst, sanitized() ? 15s : 4s) << "a request waited behind the idle connections";

  // The idle ones are still open: the server did not drop them to make room.
  int open = 0;
  for (int fd : idle) {
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
  }
  RecordProperty("idle_still_open", open);
  RecordProperty("worst_ms", static_cast<int>(worst.count()));
  for (int fd : idle) ::close(fd);

  EXPECT_TRUE(fdsBackTo(baseFds)) << openFds() << " descriptors open, " << baseFds << " before";
  EXPECT_TRUE(testsupport::WaitFor([&] { return threadCount() <= baseThreads + 1; }, 30s))
      << threadCount() << " threads, " << baseThreads << " before";
}

// Clients that leave in the middle of an answer: after reading a little, with
// an orderly close or a reset, for the whole file or a range of it.
TEST_F(ServerFaults, ClientsThatDropMidResponse) {
  const int kRounds = sanitized() ? 4 : 12;
  size_t base = openFds();
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    int fd = dial(port);
    ASSERT_GE(fd, 0);
    bool ranged = i % 2 == 1;
    std::string req = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (ranged) req += "Range: bytes=1000-\r\n";
    sendAll(fd, req + "\r\n");
    // A little of the answer, then away.
    std::string got;
    char buf[4096];
    while (got.size() < 64 * 1024) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got.rfind(ranged ? "HTTP/1.1 206" : "HTTP/1.1 200", 0), 0u) << got.substr(0, 100);
    if (i % 4 < 2) {
      resetClose(fd);
    } else {
      ::close(fd);
    }
    EXPECT_EQ(fetchHome(port), kHome);
  }
  EXPECT_TRUE(fdsBackTo(base)) << openFds() << " descriptors open, " << base << " before";
}

// The real program: a client that resets in the middle of a large answer
// must not end `tamblo watch` (a write to a closed socket raises SIGPIPE,
// whose default is to end the process).
TEST(ServerFaultsWatch, SurvivesClientResetsMidResponse) {
  TempDir ws;
  ASSERT_EQ(testsupport::RunTamblo({"install"}, ws.path()).status, 0);
  int port = testsupport::FreePort();
  testsupport::WriteFile(ws.path(), "config.json",
                         "{\"parser\": {\"port_number\": \"" + std::to_string(port) + "\"}}\n");
  // Included files are copied into the output folder by every build.
  testsupport::WriteFile(ws / "includes", "big.bin", std::string(kBigSize, 'x'));
  ASSERT_EQ(testsupport::RunTamblo({"compile"}, ws.path()).status, 0);

  testsupport::Process watch;
  ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, ws.path(), ws / "out.txt", ws / "err.txt"));
  auto bigServed = [&] {
    auto res = testhttp::Send(port, "HEAD", "/big.bin", {}, {}, 2s);
    return res && res.status == 200;
  };
  ASSERT_TRUE(testsupport::WaitFor(bigServed, 30s)) << testsupport::ReadFile(ws / "err.txt");
  // The disposition the process runs with: SIGPIPE (13) ignored.
  std::string ignored = statusField("SigIgn", watch.pid());
  ASSERT_FALSE(ignored.empty());
  EXPECT_TRUE(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1))) << "SigIgn " << ignored;

  std::this_thread::sleep_for(500ms);
  size_t baseFds = openFds(watch.pid());
  const int kRounds = sanitized() ? 3 : 8;
  for (int i = 0; i < kRounds; ++i) {
    int fd = dial(port);
    ASSERT_GE(fd, 0);
    std::string req = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (i % 2) req += "Range: bytes=4096-\r\n";
    sendAll(fd, req + "\r\n");
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) > 0) (void)::recv(fd, buf, sizeof buf, 0);
    resetClose(fd);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(watch.Running()) << "tamblo watch ended after a client reset";
  }
  EXPECT_TRUE(bigServed()) << "the server stopped answering";
  // Every connection's descriptor is given back.
  EXPECT_TRUE(testsupport::WaitFor([&] { return openFds(watch.pid()) <= baseFds; }, 20s))
      << openFds(watch.pid()) << " descriptors, " << baseFds << " after the first round";
  EXPECT_TRUE(watch.Running());
}

// A flood of requests for missing pages with long paths while rebuilds run:
// the server's "Page not Found" warnings go into no rebuild's report, so each event a tab receives stays small and the process does not
// grow with the flood.
TEST(ServerFaultsWatch, NotFoundFloodStaysOutOfRebuildReports) {
  TempDir ws;
  ASSERT_EQ(testsupport::RunTamblo({"install"}, ws.path()).status, 0);
  int port = testsupport::FreePort();
  testsupport::WriteFile(ws.path(), "config.json",
                         "{\"parser\": {\"port_number\": \"" + std::to_string(port) +
                             "\"}, \"watch\": {\"live_reload\": true, \"host\": \"127.0.0.1\"}}\n");
  ASSERT_EQ(testsupport::RunTamblo({"compile"}, ws.path()).status, 0);
  testsupport::Process watch;
  std::vector<std::string> argv{TAMBLO_BINARY, "watch"};
  if (sanitized()) {
    // AddressSanitizer keeps freed memory in its quarantine (256 MB), where it
    // counts as resident: a small one leaves what the server really holds.
    const char* given = std::getenv("ASAN_OPTIONS");
    argv.insert(argv.begin(), {"env", "ASAN_OPTIONS=" + std::string(given ? given : "") + ":quarantine_size_mb=8"});
  }
  ASSERT_TRUE(watch.Start(argv, ws.path(), ws / "out.txt", ws / "err.txt"));
  ASSERT_TRUE(testsupport::WaitFor([&] { return testhttp::Get(port, "/").status == 200; }, 30s))
      << testsupport::ReadFile(ws / "err.txt");

  // One open tab.
  int tab = dial(port);
  ASSERT_GE(tab, 0);
  sendAll(tab, "GET /__tamblo/live-reload HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string stream;
  auto readFor = [&](std::chrono::milliseconds d) {
    auto until = Clock::now() + d;
    char buf[65536];
    while (Clock::now() < until) {
      pollfd p{tab, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(tab, buf, sizeof buf, 0);
      if (n <= 0) break;
      stream.append(buf, static_cast<size_t>(n));
    }
  };
  readFor(500ms);
  ASSERT_NE(stream.find("event: state"), std::string::npos) << stream;
  size_t rssBefore = std::stoul("0" + statusField("VmRSS", watch.pid()));

  // The flood, with page saves that start rebuilds in the middle of it.
  const int kRequests = sanitized() ? 100 : 400;
  const std::string longPath = "/missing/" + std::string(30000, 'p');
  std::thread flood([&] {
    for (int i = 0; i < kRequests; ++i) {
      int fd = dial(port);
      if (fd < 0) continue;
      sendAll(fd, "GET " + longPath + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
      readReply(fd, 10s);
      ::close(fd);
    }
  });
  const std::string page = testsupport::ReadFile(ws / "pages/index.html");
  for (int i = 0; i < 3; ++i) {
    testsupport::WriteFile(ws.path(), "pages/index.html", page + "<!-- edit " + std::to_string(i) + " -->\n");
    readFor(1500ms);
  }
  flood.join();
  readFor(2000ms);
  ::close(tab);

  size_t events = 0, from = 0;
  while ((from = stream.find("event: rebuild", from)) != std::string::npos) {
    size_t end = stream.find("\n\n", from);
    ASSERT_NE(end, std::string::npos);
    std::string event = stream.substr(from, end - from);
    EXPECT_LT(event.size(), 4096u) << event.substr(0, 300);
    EXPECT_EQ(event.find("Page not Found"), std::string::npos) << event.substr(0, 300);
    ++events;
    from = end;
  }
  EXPECT_GE(events, 1u) << "no rebuild was reported: " << testsupport::ReadFile(ws / "logs/error_logs.log").substr(0, 500);
  size_t rssAfter = std::stoul("0" + statusField("VmRSS", watch.pid()));
  EXPECT_LT(rssAfter, rssBefore + 64 * 1024) << "kB of resident memory before " << rssBefore << ", after " << rssAfter;
  watch.Kill();
}

}  // namespace
