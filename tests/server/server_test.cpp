#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "constants/constants.h"
#include "logger/logger.h"
#include "server/client.h"
#include "support/process.h"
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
const std::string kAbout = "<!DOCTYPE html><title>about</title>";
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
                                     {"about.html", kAbout},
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
    start(server::Site{dist, "index.html", "404.html"});
  }

  // Serves site instead of the one in hand.
  void start(const server::Site& site, const server::Limits& limits = {}) {
    stop();
    srv = std::make_unique<server::Server>(site, limits);
    util::Status err = srv->Listen("127.0.0.1", "0");
    ASSERT_TRUE(err.ok()) << err.Text();
    port = srv->Port();
    serving = std::async(std::launch::async, [this] { return srv->Serve(); });
  }

  void TearDown() override { stop(); }

  void stop() {
    if (srv) {
      srv->Stop();
      EXPECT_TRUE(serving.get().ok());
      srv.reset();
    }
  }

  testhttp::Response send(const std::string& method, const std::string& path, testhttp::Headers headers = {},
                          std::string body = {}) {
    return testhttp::Send(port, method, path, headers, body);
  }

  int connectTo() {
    int fd = testhttp::Dial(port);
    if (fd < 0) return -1;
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
  std::future<util::Status> serving;
  int port = 0;
};

TEST_F(ServerTest, AnswersTable) {
  const std::string html = "text/html; charset=utf-8";
  const std::string css = "text/css; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  struct Case {
    std::string method;
    std::string path;
    testhttp::Headers headers;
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
      // ... others get the not-found page, typed as the page it is whatever
      // the extension asked for
      {"GET", "/missing.JS", {}, 404, html, kNotFound, ""},
      {"GET", "/missing.html", {}, 404, html, kNotFound, ""},
      {"GET", "/missing.woff2", {}, 404, html, kNotFound, ""},
      {"GET", "/nope.json", {}, 404, html, kNotFound, ""},
      {"GET", "/nope.txt", {}, 404, html, kNotFound, ""},
      {"GET", "/missing", {}, 404, html, kNotFound, ""},
      {"GET", "/missing.php", {}, 404, html, kNotFound, ""},
      {"GET", "/about", {}, 404, html, kNotFound, ""},  // no clean URLs unless asked for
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
  auto check = [&](const std::vector<Case>& table) {
    for (const auto& c : table) {
      SCOPED_TRACE(c.method + " " + c.path);
      auto res = send(c.method, c.path, c.headers, c.method == "POST" ? "a=1" : "");
      ASSERT_TRUE(res) << res.error;
      EXPECT_EQ(res.status, c.status);
      if (c.type == "-") {
        EXPECT_FALSE(res.Has("Content-Type")) << res.Header("Content-Type");
      } else {
        EXPECT_EQ(res.Header("Content-Type"), c.type);
      }
      EXPECT_EQ(res.body, c.body);
      EXPECT_EQ(res.Header("Location"), c.location);
    }
  };
  check(std::vector<Case>(std::begin(cases), std::end(cases)));

  // Clean URLs: a path with no file or folder of its name gets the page of
  // that name plus ".html"; a trailing slash keeps its folder meaning.
  SCOPED_TRACE("clean URLs");
  start(server::Site{dist, "index.html", "404.html", false, true});
  check({
      {"GET", "/about", {}, 200, html, kAbout, ""},
      {"GET", "/about?x=1", {}, 200, html, kAbout, ""},
      {"HEAD", "/about", {}, 200, html, "", ""},
      {"GET", "/about.html", {}, 200, html, kAbout, ""},
      {"GET", "/about/", {}, 404, html, kNotFound, ""},
      {"GET", "/blog", {}, 200, html, kBlog, ""},
      {"GET", "/a.b/c", {}, 404, html, kNotFound, ""},
      {"GET", "/style", {}, 404, html, kNotFound, ""},
      {"GET", "/missing", {}, 404, html, kNotFound, ""},
  });
}

TEST_F(ServerTest, FileHeaders) {
  auto res = send("GET", "/style.css");
  ASSERT_TRUE(res);
  EXPECT_EQ(res.Header("Last-Modified"), kMTimeText);
  EXPECT_EQ(res.Header("Accept-Ranges"), "bytes");
  EXPECT_EQ(res.Header("Content-Length"), std::to_string(kCSS.size()));

  res = send("HEAD", "/video.mp4");
  ASSERT_TRUE(res);
  EXPECT_EQ(res.Header("Content-Length"), "1000");

  res = send("GET", "/video.mp4", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res.Header("Content-Range"), "bytes 10-19/1000");
  EXPECT_EQ(res.Header("Content-Length"), "10");

  res = send("GET", "/video.mp4", {{"Range", "bytes=2000-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res.Header("Content-Range"), "bytes */1000");
}

TEST_F(ServerTest, MultipleRangesAreMultipart) {
  auto res = send("GET", "/video.mp4", {{"Range", "bytes=0-1, 995-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res.status, 206);
  std::string type = res.Header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  std::string b = type.substr(prefix.size());
  std::string want = "--" + b + "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 0-1/1000\r\n\r\n01\r\n--" + b +
                     "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 995-999/1000\r\n\r\n56789\r\n--" + b +
                     "--\r\n";
  EXPECT_EQ(res.body, want);
  EXPECT_EQ(res.Header("Content-Length"), std::to_string(want.size()));
}

TEST_F(ServerTest, LargeFileStreamsWhole) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  WriteFile(dist, "big.bin", big);
  auto res = send("GET", "/big.bin");
  ASSERT_TRUE(res);
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(res.body == big) << "sizes " << res.body.size() << " " << big.size();
  res = send("GET", "/big.bin", {{"Range", "bytes=2000000-2999999"}});
  ASSERT_TRUE(res);
  EXPECT_TRUE(res.body == big.substr(2000000, 1000000));
}

TEST_F(ServerTest, NotFoundPage) {
  // Read on every request: a rebuilt page shows at once.
  WriteFile(dist, "404.html", "new page");
  auto res = send("GET", "/nope");
  ASSERT_TRUE(res);
  EXPECT_EQ(res.body, "new page");
  // Labelled by its own name, whatever its first bytes.
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");

  fs::remove(dist + "/404.html");
  res = send("GET", "/nope/again");
  ASSERT_TRUE(res);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found");
  EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");

  // Without the page the short text goes, labelled as text.
  res = send("GET", "/nope.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res.body, "404 page not found");
  EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");

  res = send("GET", "/gone.css");
  ASSERT_TRUE(res);

  // One warning per request, with the decoded URL path; a path holding
  // control bytes is quoted, so that it cannot forge a line of the log.
  res = send("GET", "/a%20b");
  ASSERT_TRUE(res);
  res = send("GET", "/x%0AINFO:%20forged%0D%1B[2J");
  ASSERT_TRUE(res);
  EXPECT_EQ(log->Lines(), (std::vector<std::string>{"WARN: Page not Found: /nope", "WARN: Page not Found: /nope/again",
                                                   "WARN: Page not Found: /nope.json",
                                                   "WARN: Page not Found: /gone.css",
                                                   "WARN: Page not Found: /a b",
                                                   R"(WARN: Page not Found: "/x\nINFO: forged\r\x1b[2J")"}));
}

// The server's own warnings belong to no rebuild: a page missing while a
// rebuild runs stays out of its report.
TEST_F(ServerTest, MissingPagesStayOutOfARebuildsReport) {
  logger::Collector rebuild;
  auto res = send("GET", "/nope");
  ASSERT_TRUE(res);
  EXPECT_EQ(res.status, 404);
  logger::Warning("from the build");
  EXPECT_EQ(rebuild.Lines(), std::vector<std::string>{"WARN: from the build"});
  EXPECT_EQ(log->Lines().front(), "WARN: Page not Found: /nope");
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
  EXPECT_EQ(res.body, kHome);
}

// Links inside the output folder are followed wherever they lead: the folder
// is the author's own, and what a URL can name stays inside it.
TEST_F(ServerTest, FollowsSymlinks) {
  fs::create_symlink(tmp / "secret.txt", dist + "/linked.txt");
  auto res = send("GET", "/linked.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "SECRET");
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
  EXPECT_EQ(res.body, kBlog);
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
  util::Status err = s.Listen("127.0.0.1", port);
  EXPECT_EQ(err.Text(), "bind: Address already in use");

  err = s.Listen("127.0.0.1", "99999");
  EXPECT_EQ(err.Text(), "invalid port 99999");
  err = s.Listen("127.0.0.1", "nope");
  EXPECT_EQ(err.Text().rfind("lookup 127.0.0.1 port nope: ", 0), 0u) << err.Text();

  // Run logs its start, then why it cannot serve, naming the address it was
  // given (every interface, or the host setting), and returns so that
  // watching goes on.
  for (std::string host : {"", "127.0.0.1"}) {
    SCOPED_TRACE("host \"" + host + "\"");
    LogCapture log;
    constants::ResetToDefaults();
    constants::Port = port;
    auto runner = std::make_shared<server::Server>(server::SiteFromSettings(constants::kNoSections));
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread([&done, runner, host] {
      server::Run(*runner, host);
      done.set_value();
    }).detach();
    bool returned = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    constants::ResetToDefaults();
    ASSERT_TRUE(returned) << "Run kept serving on a taken port";
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"INFO: Starting web server...",
                                                     "ERROR: Unable to start web server on " + host + ":" + port +
                                                         ": bind: Address already in use"}));
  }
  ::close(fd);
}

TEST(ServerListen, StopBeforeServe) {
  server::Server s(server::Site{"dist", "index.html", "404.html"});
  ASSERT_TRUE(s.Listen("127.0.0.1", "0").ok());
  s.Stop();
  EXPECT_TRUE(s.Serve().ok());
}

// "/index.html" is sent to its folder whatever the index file is called; the
// index file by its own name is an ordinary file.
TEST_F(ServerTest, IndexFileOfAnotherName) {
  WriteFile(dist, "start.html", "START");
  start(server::Site{dist, "start.html", "404.html"});
  struct Case {
    const char* path;
    int status;
    std::string body;
    std::string location;
  } cases[] = {
      {"/", 200, "START", ""},
      {"/start.html", 200, "START", ""},
      {"/index.html", 301, "", "./"},
      {"/blog/index.html?x", 301, "", "./?x"},
      {"/blog", 404, kNotFound, ""},
      {"/missing/index.html", 404, kNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = send("GET", c.path);
    ASSERT_TRUE(res) << res.error;
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.Header("Location"), c.location);
  }
}

// Requests sent back to back on one connection, before any answer, are
// answered one by one in the order they came.
TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  int fd = connectTo();
  ASSERT_GE(fd, 0);
  std::string reqs = "GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n"
                     "HEAD /blog HTTP/1.1\r\nHost: x\r\n\r\n"
                     "POST /missing.css HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                     "GET /video.mp4 HTTP/1.1\r\nHost: x\r\nRange: bytes=2-4\r\n\r\n"
                     "GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(fd, reqs.data(), reqs.size()), static_cast<ssize_t>(reqs.size()));
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fd);

  struct Want {
    bool head;
    int status;
    std::string body;
  } wants[] = {{false, 200, kCSS}, {true, 200, ""}, {false, 404, ""}, {false, 206, "234"}, {false, 404, kNotFound}};
  std::string_view rest = got;
  for (const Want& w : wants) {
    testhttp::Response r;
    size_t used = testhttp::Parse(rest, w.head, r);
    ASSERT_GT(used, 0u) << "answers so far end before: " << rest.substr(0, 200);
    EXPECT_EQ(r.status, w.status);
    EXPECT_EQ(r.body, w.body);
    rest.remove_prefix(used);
  }
  EXPECT_EQ(rest, "") << "more than five answers";
}

// A body whose length the server and a proxy in front of it could read
// differently is refused: 400, and the connection closes before anything
// sent after it is read as a request. A chunked body alone is read and
// dropped, and the next request answered.
TEST_F(ServerTest, UntrustedBodyFramingIs400AndClose) {
  const std::string next = "GET /style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string chunked = "5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    bool trusted;
  } cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n\r\n" + chunked, true},
      {"chunked last", "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked, true},
      {"xchunked beside a length", "Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n\r\nhello", false},
      {"a length beside xchunked", "Content-Length: 5\r\nTransfer-Encoding: xchunked\r\n\r\nhello", false},
      {"chunked beside a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + chunked, false},
      {"a length beside chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, false},
      {"another coding alone", "Transfer-Encoding: gzip\r\n\r\nhello", false},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n\r\n" + chunked, false},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, false},
      {"empty coding", "Transfer-Encoding: \r\nContent-Length: 5\r\n\r\nhello", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connectTo();
    ASSERT_GE(fd, 0);
    std::string bytes = "POST / HTTP/1.1\r\nHost: x\r\n" + c.request + next;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fd);
    testhttp::Response first;
    size_t used = testhttp::Parse(got, false, first);
    ASSERT_GT(used, 0u) << got;
    std::string_view rest = std::string_view(got).substr(used);
    if (c.trusted) {
      EXPECT_EQ(first.status, 200);
      testhttp::Response second;
      ASSERT_GT(testhttp::Parse(rest, false, second), 0u) << got;
      EXPECT_EQ(second.body, kCSS);
    } else {
      EXPECT_EQ(first.status, 400) << got;
      EXPECT_EQ(first.Header("Connection"), "close");
      EXPECT_EQ(rest, "") << "a request after an untrusted body was answered";
    }
  }
}

// A request head may take 64 KB; beyond that the answer is 431 and the
// connection closes.
TEST_F(ServerTest, RequestHeadIsCappedAt64KB) {
  struct Case {
    const char* name;
    size_t filler;
    int status;
  } cases[] = {{"well under", 1000, 200}, {"just under", 60 * 1024, 200}, {"over", 70 * 1024, 431},
               {"far over", 4 << 20, 431}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = send("GET", "/style.css", {{"X-Filler", std::string(c.filler, 'f')}});
    ASSERT_TRUE(res) << res.error;
    EXPECT_EQ(res.status, c.status);
  }
}

// Reads from fd until the server closes it; false when it is still open when
// the deadline passes.
bool closedByServer(int fd, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

// A client that sends its request head slower than the head limit, or sends
// nothing for longer than the idle limit, is closed.
TEST_F(ServerTest, SlowHeadsAndIdleConnectionsAreClosed) {
  start(server::Site{dist, "index.html", "404.html"},
        server::Limits{std::chrono::milliseconds(300), std::chrono::milliseconds(300), std::chrono::seconds(30)});

  int silent = connectTo();
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(closedByServer(silent, std::chrono::seconds(20))) << "a silent connection stayed open";
  ::close(silent);

  int kept = connectTo();
  ASSERT_GE(kept, 0);
  std::string req = "GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(kept, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  EXPECT_TRUE(readResponse(kept).ends_with(kCSS));
  EXPECT_TRUE(closedByServer(kept, std::chrono::seconds(20))) << "an idle kept-alive connection stayed open";
  ::close(kept);

  // One header line every 50 ms, each well inside the idle limit: only the
  // limit on the whole head stops it. 400 lines take 20 s.
  int slow = connectTo();
  ASSERT_GE(slow, 0);
  bool cut = false;
  std::string line = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 400 && !cut; ++i) {
    cut = ::send(slow, line.data(), line.size(), MSG_NOSIGNAL) < 0;
    line = "X-Slow-" + std::to_string(i) + ": a\r\n";
    pollfd p{slow, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char c;
      cut = cut || ::recv(slow, &c, 1, 0) <= 0;
    }
  }
  EXPECT_TRUE(cut) << "a head trickled in for 20 s was taken";
  ::close(slow);
  auto res = send("GET", "/blog");
  EXPECT_EQ(res.body, kBlog);
}

// Every interface means IPv4 and IPv6 on one socket; a host names one.
TEST(ServerListen, EveryInterfaceTakesBothFamilies) {
  TempDir tmp;
  WriteFile(tmp / "dist", "index.html", "home");
  auto dial6 = [](int port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  };
  server::Server probe(server::Site{tmp / "dist", "index.html", "404.html"});
  if (!probe.Listen("::1", "0").ok()) GTEST_SKIP() << "no IPv6 loopback here";

  server::Server any(server::Site{tmp / "dist", "index.html", "404.html"});
  ASSERT_TRUE(any.Listen("", "0").ok());
  auto serving = std::async(std::launch::async, [&] { return any.Serve(); });
  EXPECT_EQ(testhttp::Get(any.Port(), "/").body, "home");
  EXPECT_TRUE(dial6(any.Port()));
  any.Stop();
  EXPECT_TRUE(serving.get().ok());

  // "::1" alone: IPv4 callers are turned away.
  EXPECT_TRUE(dial6(probe.Port()));
  EXPECT_LT(testhttp::Dial(probe.Port()), 0);
}

// The live-reload script goes just before the last "</body>" of every HTML
// answer, or at the end when there is none; other answers and the files
// themselves are left alone.
TEST_F(ServerTest, LiveReloadScriptInHtmlAnswers) {
  std::string big = "<!DOCTYPE html><body>" + std::string(200 * 1024, 'x') + "</body>\n</html>\n";
  std::string bigNoEnd = "<!DOCTYPE html><p>" + std::string(150 * 1024, 'y');
  WriteFile(dist, "upper.html", "<HTML><BODY>u</BODY></HTML>");
  WriteFile(dist, "twice.html", "<body>a</body><body>b</body>!");
  WriteFile(dist, "none.html", "<p>no end");
  WriteFile(dist, "empty.html", "");
  WriteFile(dist, "big.html", big);
  WriteFile(dist, "bignoend.html", bigNoEnd);
  start(server::Site{dist, "index.html", "404.html", true});

  struct Case {
    std::string path;
    int status;
    std::string file;  // the bytes on disk
    size_t at;         // where the script goes; npos: no script
  } cases[] = {
      {"/", 200, kHome, kHome.size()},
      {"/blog/", 200, kBlog, kBlog.size()},
      {"/page", 200, "<html><body>no extension</body></html>", 24},
      {"/upper.html", 200, "<HTML><BODY>u</BODY></HTML>", 13},
      {"/twice.html", 200, "<body>a</body><body>b</body>!", 21},
      {"/none.html", 200, "<p>no end", 9},
      {"/empty.html", 200, "", 0},
      {"/big.html", 200, big, big.size() - 16},
      {"/bignoend.html", 200, bigNoEnd, bigNoEnd.size()},
      {"/missing", 404, kNotFound, kNotFound.size()},
      {"/style.css", 200, kCSS, std::string::npos},
      {"/notes", 200, "plain words\n", std::string::npos},
  };
  std::string script;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = send("GET", c.path);
    ASSERT_TRUE(res) << res.error;
    EXPECT_EQ(res.status, c.status);
    if (c.at == std::string::npos) {
      EXPECT_EQ(res.body, c.file);
      continue;
    }
    ASSERT_GT(res.body.size(), c.file.size());
    size_t added = res.body.size() - c.file.size();
    std::string got = res.body.substr(c.at, added);
    EXPECT_TRUE(got.starts_with("<script>") && got.ends_with("</script>")) << got.substr(0, 40);
    EXPECT_NE(got.find(server::kLiveReloadPath), std::string::npos);
    EXPECT_EQ(res.body.substr(0, c.at) + res.body.substr(c.at + added), c.file);
    if (script.empty()) script = got;
    EXPECT_EQ(got, script) << "one script for every page";
    // HEAD announces the same length.
    auto head = send("HEAD", c.path);
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(res.body.size()));
  }
  // Its script changes with every rebuild, so a page is never "not
  // modified"; other files still are.
  const testhttp::Headers later = {{"If-Modified-Since", "Sun, 03 Jan 2038 00:00:00 GMT"}};
  auto page = send("GET", "/", later);
  EXPECT_EQ(page.status, 200);
  EXPECT_FALSE(page.Has("Last-Modified"));
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  EXPECT_EQ(send("GET", "/style.css", later).status, 304);

  // A page with the script is not the file on disk, so ranges of the file
  // would not fit it: a Range request gets the whole page. Other files keep
  // their ranges, and the files on disk stay as they are.
  auto res = send("GET", "/", {{"Range", "bytes=0-8"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, page.body);
  EXPECT_FALSE(res.Has("Accept-Ranges"));
  res = send("GET", "/style.css", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.body, kCSS.substr(0, 4));
  EXPECT_EQ(testsupport::ReadFile(dist + "/index.html"), kHome);
  EXPECT_EQ(testsupport::ReadFile(dist + "/big.html"), big);
}

// Bytes this process has read through read-like calls so far.
uint64_t bytesRead() {
  std::ifstream in("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Placing the script costs a bounded read, whatever the page's size: HEAD
// reads nothing of the body, and GET looks for "</body>" only near the end.
TEST_F(ServerTest, LiveReloadScriptReadsABoundedTail) {
  const size_t size = 32u << 20;
  std::string page = "<!DOCTYPE html><p>" + std::string(size, 'z');  // no "</body>" anywhere
  WriteFile(dist, "huge.html", page);
  WriteFile(dist, "late.html", "<body>" + std::string(size, 'z') + "</body>" + std::string(100 * 1024, ' '));
  start(server::Site{dist, "index.html", "404.html", true});

  uint64_t before = bytesRead();
  auto head = send("HEAD", "/huge.html");
  uint64_t used = bytesRead() - before;
  ASSERT_TRUE(head) << head.error;
  EXPECT_EQ(head.status, 200);
  size_t script = std::stoul(head.Header("Content-Length")) - page.size();
  EXPECT_GT(script, 0u);
  EXPECT_LT(used, 1u << 20) << "a HEAD answer read the page";

  // "</body>" earlier than the tail: the script goes at the end.
  auto late = send("GET", "/late.html");
  ASSERT_TRUE(late) << late.error;
  EXPECT_EQ(late.body.size(), size + 13 + 100 * 1024 + script);
  EXPECT_TRUE(late.body.ends_with("</script>"));
}

// Reads from fd until text holds `until` or the deadline passes.
std::string readUntil(int fd, std::string& text, const std::string& until) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  while (text.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  size_t at = text.find(until);
  if (at == std::string::npos) return "";
  std::string upto = text.substr(0, at + until.size());
  text.erase(0, at + until.size());
  return upto;
}

size_t threads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// The event stream: the last report on connect, then one event per rebuild,
// telling a stylesheet-only change apart; many open streams cost no thread.
TEST_F(ServerTest, LiveReloadStream) {
  start(server::Site{dist, "index.html", "404.html", true});
  // A rebuild before any page connects still counts.
  srv->NotifyRebuild({"pages/index.html"}, {"WARN: Unable to locate widget [card]..."});

  int fd = connectTo();
  ASSERT_GE(fd, 0);
  std::string open = "GET " + std::string(server::kLiveReloadPath) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(fd, open.data(), open.size()), static_cast<ssize_t>(open.size()));
  std::string text;
  std::string head = readUntil(fd, text, "\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;

  auto event = [&] {
    std::string e;
    do e = readUntil(fd, text, "\n\n");
    while (e.rfind("event: ", 0) != 0 && !e.empty());  // retry lines and comments
    return e;
  };
  std::string state = event();
  EXPECT_EQ(state.rfind("event: state\ndata: {", 0), 0u) << state;
  EXPECT_NE(state.find(R"("messages":["WARN: Unable to locate widget [card]..."])"), std::string::npos) << state;

  struct Case {
    std::vector<std::string> changed;
    std::vector<std::string> messages;
    std::string want;  // in the event's data
  } cases[] = {
      {{"includes/css/styles.css"}, {}, R"("css":true)"},
      {{"includes/css/a.css", "includes/css/b.CSS"}, {}, R"("css":true)"},
      {{"includes/css/a.css", "pages/index.html"}, {}, R"("css":false)"},
      {{}, {}, R"("css":false)"},
      {{"templates/base.tmpl"}, {"ERROR: \"quoted\"\ttab"}, R"("messages":["ERROR: \"quoted\"\ttab"])"},
      {{"includes/css/styles.css"}, {}, R"("messages":[])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    srv->NotifyRebuild(c.changed, c.messages);
    std::string e = event();
    EXPECT_EQ(e.rfind("event: rebuild\ndata: {", 0), 0u) << e;
    EXPECT_NE(e.find(c.want), std::string::npos) << e;
  }

  // Fifty more tabs: no thread each, and a closed tab leaves the hub.
  size_t before = threads();
  std::vector<int> tabs;
  for (int i = 0; i < 50; ++i) {
    int t = connectTo();
    ASSERT_GE(t, 0);
    ASSERT_EQ(::write(t, open.data(), open.size()), static_cast<ssize_t>(open.size()));
    tabs.push_back(t);
  }
  EXPECT_TRUE(testsupport::WaitFor([&] { return srv->LiveStreams() == 51; }, std::chrono::seconds(20)))
      << srv->LiveStreams();
  EXPECT_EQ(threads(), before);
  for (int t : tabs) ::close(t);
  ::close(fd);
  EXPECT_TRUE(testsupport::WaitFor([&] { return srv->LiveStreams() == 0; }, std::chrono::seconds(20)))
      << srv->LiveStreams();

  // Tabs that reload over and over: each closed stream is gone at once, long
  // before a heartbeat could find it.
  for (int i = 0; i < 300; ++i) {
    int t = connectTo();
    ASSERT_GE(t, 0);
    ASSERT_EQ(::write(t, open.data(), open.size()), static_cast<ssize_t>(open.size()));
    std::string got;
    ASSERT_NE(readUntil(t, got, "event: state"), "");
    ::close(t);
  }
  EXPECT_TRUE(testsupport::WaitFor([&] { return srv->LiveStreams() == 0; }, std::chrono::seconds(10)))
      << srv->LiveStreams();
}

// The settings give the site: a relative output folder is served from the
// working folder, an absolute one from where it is; clean URLs and in-place
// updates come with the watch section.
TEST_F(ServerTest, SiteFromSettings) {
  const std::string dir = constants::DirDist;
  constants::Features features;
  constants::DirDist = "public/";
  EXPECT_EQ(server::SiteFromSettings(features).root, "./public/");
  EXPECT_FALSE(server::SiteFromSettings(features).cleanUrls);
  features.WatchSection = true;
  features.WatchLiveReload = true;
  EXPECT_TRUE(server::SiteFromSettings(features).cleanUrls);
  EXPECT_TRUE(server::SiteFromSettings(features).morph);

  ASSERT_EQ(dist.front(), '/');
  constants::DirDist = dist + "/";
  server::Site site = server::SiteFromSettings(constants::kNoSections);
  constants::DirDist = dir;
  EXPECT_EQ(site.root, dist + "/");
  start(site);
  auto res = send("GET", "/blog/");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, kBlog);
}

// Without live reload the reserved path is an ordinary one, and pages carry
// no script.
TEST_F(ServerTest, NoLiveReloadByDefault) {
  auto res = send("GET", std::string(server::kLiveReloadPath));
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(send("GET", "/").body, kHome);
}

}  // namespace
