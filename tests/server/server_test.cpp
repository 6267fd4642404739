#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "constants/constants.h"
#include "server/pool.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LogCapture;
using testsupport::TempDir;
using testsupport::WriteFile;

// Every fixture file carries this time, so Last-Modified is known.
constexpr std::time_t kMTime = 1609556645;  // Sat, 02 Jan 2021 03:04:05 GMT
const char* kMTimeText = "Sat, 02 Jan 2021 03:04:05 GMT";

const std::string kHome = "<!DOCTYPE html><title>home</title>";
const std::string kBlog = "<!DOCTYPE html><title>blog</title>";
const std::string kNotFound = "<!DOCTYPE html><title>not found</title>";
const std::string kCSS = "body { color: red }\n";

// 0123456789 repeated, 1000 bytes: any range of it is easy to state.
std::string digits() {
  std::string s;
  for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

void setTimes(const std::string& root) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    timespec ts[2] = {{kMTime, 0}, {kMTime, 0}};
    ::utimensat(AT_FDCWD, e.path().c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }
}

// A site in a temporary folder served on 127.0.0.1 at a free port.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_unique<LogCapture>();
    dist = tmp / "dist";
    testsupport::WriteTree(dist, {
                                     {"index.html", kHome},
                                     {"404.html", kNotFound},
                                     {"blog/index.html", kBlog},
                                     {"style.css", kCSS},
                                     {"logo.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)},
                                     {"font.woff2", "wOF2...."},
                                     {"video.mp4", digits()},
                                     {"page", "<html><body>no extension</body></html>"},
                                     {"notes", "plain words\n"},
                                     {"blob", std::string("\x01\x02\x03\x04", 4)},
                                     {"a.b/c.txt", "in a dotted folder"},
                                 });
    fs::create_directories(dist + "/empty");
    WriteFile(tmp.path(), "secret.txt", "SECRET");
    setTimes(dist);
    start(dist);
  }

  void start(const std::string& root) {
    srv = std::make_unique<server::Server>(server::Site{root, "index.html", "404.html"});
    util::Error err = srv->Listen("127.0.0.1", "0");
    ASSERT_FALSE(err) << err.Text();
    port = srv->Port();
    serving = std::async(std::launch::async, [this] { return srv->Serve(); });
  }

  void TearDown() override {
    if (srv) {
      srv->Stop();
      EXPECT_FALSE(serving.get());
    }
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_url_encode(false);
    c.set_decompress(false);
    c.set_read_timeout(20, 0);
    return c;
  }

  httplib::Result send(const std::string& method, const std::string& path, httplib::Headers headers = {},
                       std::string body = {}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    req.body = std::move(body);
    if (!req.body.empty()) req.headers.emplace("Content-Type", "text/plain");
    return client().send(req);
  }

  int connectTo() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }

  // Reads one response from fd: the head and Content-Length bytes of body.
  static std::string readResponse(int fd) {
    std::string out;
    char buf[4096];
    size_t want = std::string::npos;
    while (want == std::string::npos || out.size() < want) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      size_t end = out.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        size_t cl = out.find("Content-Length: ");
        want = end + 4 + (cl < end ? std::stoul(out.substr(cl + 16)) : 0);
      }
    }
    return out;
  }

  // Sends raw bytes on a new connection and reads one response.
  std::string raw(const std::string& bytes) {
    int fd = connectTo();
    if (fd < 0) return "<connect failed>";
    (void)!::write(fd, bytes.data(), bytes.size());
    std::string out = readResponse(fd);
    ::close(fd);
    return out;
  }

  std::unique_ptr<LogCapture> log;  // keeps the warnings off the console
  TempDir tmp;
  std::string dist;
  std::unique_ptr<server::Server> srv;
  std::future<util::Error> serving;
  int port = 0;
};

TEST_F(ServerTest, AnswersTable) {
  const std::string html = "text/html; charset=utf-8";
  const std::string css = "text/css; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  struct Case {
    std::string method;
    std::string path;
    httplib::Headers headers;
    int status;
    std::string type;      // "-": no Content-Type at all
    std::string body;
    std::string location;  // for redirects
  } cases[] = {
      // folders answer with their index file, at their own address
      {"GET", "/", {}, 200, html, kHome, ""},
      {"GET", "/blog", {}, 200, html, kBlog, ""},
      {"GET", "/blog/", {}, 200, html, kBlog, ""},
      {"GET", "/blog/?x=1", {}, 200, html, kBlog, ""},
      {"GET", "//blog//", {}, 200, html, kBlog, ""},
      {"GET", "/./blog/.", {}, 200, html, kBlog, ""},
      // a folder without index is missing, never listed
      {"GET", "/empty", {}, 404, html, kNotFound, ""},
      {"GET", "/empty/", {}, 404, html, kNotFound, ""},
      // files, their types from the extension or the first bytes
      {"GET", "/style.css", {}, 200, css, kCSS, ""},
      {"GET", "/style.css?v=2", {}, 200, css, kCSS, ""},
      {"GET", "/logo.png", {}, 200, "image/png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), ""},
      {"GET", "/font.woff2", {}, 200, "font/woff2", "wOF2....", ""},
      {"GET", "/page", {}, 200, html, "<html><body>no extension</body></html>", ""},
      {"GET", "/notes", {}, 200, text, "plain words\n", ""},
      {"GET", "/blob", {}, 200, "application/octet-stream", std::string("\x01\x02\x03\x04", 4), ""},
      {"GET", "/a.b/c.txt", {}, 200, text, "in a dotted folder", ""},
      {"GET", "/a%2Eb/c%2etxt", {}, 200, text, "in a dotted folder", ""},
      // canonical addresses
      {"GET", "/index.html", {}, 301, "-", "", "./"},
      {"GET", "/blog/index.html", {}, 301, "-", "", "./"},
      {"GET", "/blog/index.html?x=1", {}, 301, "-", "", "./?x=1"},
      {"GET", "/style.css/", {}, 301, "-", "", "../style.css"},
      {"GET", "/style.css/?v=2", {}, 301, "-", "", "../style.css?v=2"},
      // missing paths: the nine bare extensions get no body
      {"GET", "/missing.css", {}, 404, css, "", ""},
      {"GET", "/missing.js", {}, 404, "text/javascript; charset=utf-8", "", ""},
      {"GET", "/img/missing.png", {}, 404, "image/png", "", ""},
      {"GET", "/missing.jpeg", {}, 404, "image/jpeg", "", ""},
      {"GET", "/missing.webp", {}, 404, "image/webp", "", ""},
      {"GET", "/missing.svg", {}, 404, "image/svg+xml", "", ""},
      {"GET", "/missing.ico", {}, 404, "image/vnd.microsoft.icon", "", ""},
      {"GET", "/missing.gif", {}, 404, "image/gif", "", ""},
      {"GET", "/missing.jpg", {}, 404, "image/jpeg", "", ""},
      // ... others get the not-found page, typed by their extension if known
      {"GET", "/missing.JS", {}, 404, "text/javascript; charset=utf-8", kNotFound, ""},
      {"GET", "/missing.html", {}, 404, html, kNotFound, ""},
      {"GET", "/missing.woff2", {}, 404, "font/woff2", kNotFound, ""},
      {"GET", "/missing", {}, 404, html, kNotFound, ""},
      {"GET", "/missing.php", {}, 404, html, kNotFound, ""},
      {"GET", "/dir.css/page", {}, 404, html, kNotFound, ""},
      {"GET", "/dir.css\\page", {}, 404, html, kNotFound, ""},
      {"GET", "/style.css/x", {}, 404, html, kNotFound, ""},
      // every method gets the same answer; HEAD without a body
      {"HEAD", "/style.css", {}, 200, css, "", ""},
      {"HEAD", "/missing", {}, 404, html, "", ""},
      {"POST", "/style.css", {}, 200, css, kCSS, ""},
      {"DELETE", "/missing", {}, 404, html, kNotFound, ""},
      {"OPTIONS", "/blog", {}, 200, html, kBlog, ""},
      {"PUT", "/missing.css", {}, 404, css, "", ""},
      // byte ranges
      {"GET", "/video.mp4", {{"Range", "bytes=0-3"}}, 206, "video/mp4", "0123", ""},
      {"GET", "/video.mp4", {{"Range", "bytes=12-15"}}, 206, "video/mp4", "2345", ""},
      {"GET", "/video.mp4", {{"Range", "bytes=-4"}}, 206, "video/mp4", "6789", ""},
      {"GET", "/video.mp4", {{"Range", "bytes=996-"}}, 206, "video/mp4", "6789", ""},
      {"GET", "/video.mp4", {{"Range", "bytes=997-5000"}}, 206, "video/mp4", "789", ""},
      {"GET", "/video.mp4", {{"Range", "bytes=1000-1005"}}, 416, text, "416 Requested Range Not Satisfiable", ""},
      {"GET", "/video.mp4", {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 01 Jan 2018 00:00:00 GMT"}}, 200,
       "video/mp4", digits(), ""},
      {"GET", "/video.mp4", {{"Range", "bytes=0-1"}, {"If-Range", kMTimeText}}, 206, "video/mp4", "01", ""},
      {"GET", "/blog", {{"Range", "bytes=0-3"}}, 206, html, kBlog.substr(0, 4), ""},
      {"GET", "/missing", {{"Range", "bytes=0-3"}}, 404, html, kNotFound, ""},
      {"GET", "/index.html", {{"Range", "bytes=0-3"}}, 301, "-", "", "./"},
      // conditional requests
      {"GET", "/style.css", {{"If-Modified-Since", kMTimeText}}, 304, "-", "", ""},
      {"GET", "/", {{"If-Modified-Since", "Sun, 03 Jan 2021 00:00:00 GMT"}}, 304, "-", "", ""},
      {"HEAD", "/style.css", {{"If-Modified-Since", kMTimeText}}, 304, "-", "", ""},
      {"GET", "/style.css", {{"If-Modified-Since", "Fri, 01 Jan 2021 00:00:00 GMT"}}, 200, css, kCSS, ""},
      {"GET", "/style.css", {{"If-Modified-Since", "not a date"}}, 200, css, kCSS, ""},
      {"GET", "/style.css", {{"If-Modified-Since", kMTimeText}, {"If-None-Match", "\"x\""}}, 200, css, kCSS, ""},
      {"GET", "/missing", {{"If-Modified-Since", kMTimeText}}, 404, html, kNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = send(c.method, c.path, c.headers, c.method == "POST" ? "a=1" : "");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (c.type == "-") {
      EXPECT_FALSE(res->has_header("Content-Type")) << res->get_header_value("Content-Type");
    } else {
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    }
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->get_header_value("Location"), c.location);
  }
}

TEST_F(ServerTest, FileHeaders) {
  auto res = send("GET", "/style.css");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Last-Modified"), kMTimeText);
  EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(kCSS.size()));

  res = send("HEAD", "/video.mp4");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Length"), "1000");

  res = send("GET", "/video.mp4", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 10-19/1000");
  EXPECT_EQ(res->get_header_value("Content-Length"), "10");

  res = send("GET", "/video.mp4", {{"Range", "bytes=2000-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes */1000");
}

TEST_F(ServerTest, MultipleRangesAreMultipart) {
  auto res = send("GET", "/video.mp4", {{"Range", "bytes=0-1, 995-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  std::string type = res->get_header_value("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  std::string b = type.substr(prefix.size());
  std::string want = "--" + b + "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 0-1/1000\r\n\r\n01\r\n--" + b +
                     "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 995-999/1000\r\n\r\n56789\r\n--" + b +
                     "--\r\n";
  EXPECT_EQ(res->body, want);
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(want.size()));
}

TEST_F(ServerTest, LargeFileStreamsWhole) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  WriteFile(dist, "big.bin", big);
  auto res = send("GET", "/big.bin");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(res->body == big) << "sizes " << res->body.size() << " " << big.size();
  res = send("GET", "/big.bin", {{"Range", "bytes=2000000-2999999"}});
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->body == big.substr(2000000, 1000000));
}

TEST_F(ServerTest, NotFoundPage) {
  // Read on every request: a rebuilt page shows at once.
  WriteFile(dist, "404.html", "new page");
  auto res = send("GET", "/nope");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "new page");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");

  fs::remove(dist + "/404.html");
  res = send("GET", "/nope/again");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "404 page not found");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");

  res = send("GET", "/gone.css");
  ASSERT_TRUE(res);

  // One warning per request, with the decoded URL path.
  res = send("GET", "/a%20b");
  ASSERT_TRUE(res);
  EXPECT_EQ(log->Lines(), (std::vector<std::string>{"WARN: Page not Found: /nope", "WARN: Page not Found: /nope/again",
                                                   "WARN: Page not Found: /gone.css",
                                                   "WARN: Page not Found: /a b"}));
}

TEST_F(ServerTest, NeverLeavesTheRoot) {
  fs::create_directories(dist + "/sub");
  const char* attempts[] = {
      "/../secret.txt",        "/..%2fsecret.txt",        "/%2e%2e/secret.txt",   "/%2E%2E%2Fsecret.txt",
      "/sub/../../secret.txt", "/sub/%2e%2e/%2e%2e/secret.txt", "/..\\secret.txt", "/%2e%2e%5csecret.txt",
      "/sub/..%5c..%5csecret.txt", "/secret.txt%00.html", "/%00", "/a%zz", "/a%", "/a%4",
      "http://x/../secret.txt",    "/./../secret.txt",
  };
  for (const char* path : attempts) {
    SCOPED_TRACE(path);
    std::string out = raw(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_GE(out.size(), 12u) << out;
    int status = std::stoi(out.substr(9, 3));
    EXPECT_TRUE(status == 400 || status == 404) << out;
    EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
  }
  // Broken requests get a 4xx, and the server goes on.
  for (std::string bad : {std::string("GARBAGE\r\n\r\n"), std::string("\0\1\2\r\n\r\n", 7),
                          std::string("GET / HTTP/9.9\r\n\r\n"), "GET /" + std::string(10000, 'a') + " HTTP/1.1\r\n\r\n",
                          std::string("GET / HTTP/1.1\r\nRange: bytes=9-1\r\n\r\n")}) {
    SCOPED_TRACE(bad.substr(0, 20));
    std::string out = raw(bad);
    ASSERT_GE(out.size(), 12u) << out;
    EXPECT_EQ(out[9], '4') << out.substr(0, 40);
  }
  auto res = send("GET", "/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, kHome);
}

// Links inside the output folder are followed wherever they lead: the folder
// is the author's own, and what a URL can name stays inside it.
TEST_F(ServerTest, FollowsSymlinks) {
  fs::create_symlink(tmp / "secret.txt", dist + "/linked.txt");
  auto res = send("GET", "/linked.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "SECRET");
}

// Browsers keep idle connections open; they must not hold up anyone else.
TEST_F(ServerTest, IdleKeepAliveConnectionsDoNotStarveOthers) {
  constexpr int kIdle = 40;
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int fd = connectTo();
    ASSERT_GE(fd, 0);
    std::string req = "GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    idle.push_back(fd);
  }
  // Each got its answer and now sits on a server thread.
  for (int fd : idle) ASSERT_TRUE(readResponse(fd).ends_with(kCSS));
  auto res = send("GET", "/blog");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, kBlog);
  // The answer came while every idle connection was still open: nobody had to
  // time out to make room.
  int open = 0;
  for (int fd : idle) {
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
    ::close(fd);
  }
  EXPECT_EQ(open, kIdle);
}

TEST(ServerListen, PortTakenIsAnError) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string port = std::to_string(ntohs(a.sin_port));

  server::Server s(server::Site{"dist", "index.html", "404.html"});
  util::Error err = s.Listen("127.0.0.1", port);
  EXPECT_EQ(err.Text(), "bind: Address already in use");

  err = s.Listen("127.0.0.1", "99999");
  EXPECT_EQ(err.Text(), "invalid port 99999");
  err = s.Listen("127.0.0.1", "nope");
  EXPECT_EQ(err.Text().rfind("lookup 127.0.0.1 port nope: ", 0), 0u) << err.Text();

  // Run logs its start, then why it cannot serve, and returns so that
  // watching goes on.
  LogCapture log;
  constants::ResetToDefaults();
  constants::Port = port;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread([&done] {
    server::Run();
    done.set_value();
  }).detach();
  bool returned = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  ::close(fd);
  constants::ResetToDefaults();
  ASSERT_TRUE(returned) << "Run kept serving on a taken port";
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "INFO: Starting web server...",
                             "ERROR: Unable to start web server on :" + port + ": : bind: Address already in use"}));
}

TEST(ServerListen, StopBeforeServe) {
  server::Server s(server::Site{"dist", "index.html", "404.html"});
  ASSERT_FALSE(s.Listen("127.0.0.1", "0"));
  s.Stop();
  EXPECT_FALSE(s.Serve());
}

TEST(ServerPool, GrowsForBlockedTasksAndShrinksWhenIdle) {
  server::ElasticPool pool(64, std::chrono::milliseconds(100));
  // 20 tasks that each wait for all the others: they only finish if every one
  // has a thread of its own.
  constexpr int kTasks = 20;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, finished = 0;
  for (int i = 0; i < kTasks; ++i) {
    pool.enqueue([&] {
      std::unique_lock<std::mutex> lk(mu);
      ++started;
      cv.notify_all();
      cv.wait_for(lk, std::chrono::seconds(30), [&] { return started == kTasks; });
      ++finished;
      cv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return finished == kTasks; }));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool.Threads() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(pool.Threads(), 0u);
  // Still usable after shrinking; shutdown runs what is queued.
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) pool.enqueue([&] { ++ran; });
  pool.shutdown();
  EXPECT_EQ(ran, 5);
}

}  // namespace
