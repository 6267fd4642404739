// One connection to the HTTP session: raw request bytes from a client that
// then closes, half-closes or resets the connection, after a chosen number of
// the server's steps. The session runs on an io_context of this process over
// a loopback TCP connection, so the client's moves and the server's handlers
// interleave in a repeatable order. Whatever the bytes and the moment, the
// session must end without a fault and within its time limits.
//
// Input: byte 0 chooses the ending (its value modulo 3: close, half-close,
// reset) and whether rebuilds are reported meanwhile (bit 2); byte 1 is the
// number of server steps before the client ends; the rest is what the client
// sends.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "logger/logger.h"
#include "server/http_session.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

struct Fixture {
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::unique_ptr<server::Shared> shared;
  sockaddr_in addr{};
  std::string root;
};

Fixture* fixture;

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A small site: pages with and without "</body>", a not-found page, a
// stylesheet and a file large enough to be sent with sendfile.
std::string makeSite() {
  char dir[] = "/tmp/tamblo-http-fuzz-XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  std::string root = std::string(dir) + "/";
  ::mkdir((root + "blog").c_str(), 0755);
  writeFile(root + "index.html", "<!DOCTYPE html><title>home</title><body><p>home</p></body></html>");
  writeFile(root + "blog/index.html", "<!DOCTYPE html><title>blog</title>");
  writeFile(root + "about.html", "<html><body>about</body></html>");
  writeFile(root + "404.html", "<!DOCTYPE html><title>not found</title></body>");
  writeFile(root + "style.css", "body { color: red }\n");
  writeFile(root + "data.json", "{\"a\": 1}\n");
  std::string big(300 * 1024, 'x');
  big += "</body>";
  writeFile(root + "big.html", big);
  return root;
}

// Reads whatever the server has sent, without waiting, keeping the first
// bytes in head.
void drain(int fd, std::string& head) {
  char buf[16 * 1024];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
    if (head.size() < 16) head.append(buf, std::min<size_t>(static_cast<size_t>(n), 16 - head.size()));
  }
}

// A connection to the fixture's server. Its address and port are the
// fuzzer's own, a loopback address of 127.1.0.0/16 and a port above the
// system's range for outgoing connections, taken in turn: the closed
// connections waiting out their TIME_WAIT neither run out of ports however
// many inputs run nor hold a port that a server on this machine (a test
// run beside the fuzzer) is about to bind.
int dial(const sockaddr_in& to) {
  constexpr uint32_t kFirstPort = 61000, kPorts = 4500;
  static uint32_t next = 0;
  for (int attempt = 0; attempt < 100; ++attempt, ++next) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(static_cast<uint16_t>(kFirstPort + next % kPorts));
    from.sin_addr.s_addr = htonl(0x7f010000u | ((next / kPorts) & 0xffffu));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      ++next;
      return fd;
    }
    ::close(fd);
  }
  std::perror("cannot connect to the session's listener");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logger::InitWithFds(0, false, -1, -1);
  // As the server's process does: a write to a reset connection fails with
  // EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  fixture = new Fixture;
  fixture->root = makeSite();
  std::atexit([] { std::filesystem::remove_all(fixture->root); });
  server::Site site{fixture->root, "index.html", "404.html", true, true, true};
  // Short limits keep every input's session brief.
  server::Limits limits{200ms, 200ms, 200ms};
  fixture->shared = std::make_unique<server::Shared>(site, limits);
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  fixture->acceptor.open(ep.protocol());
  fixture->acceptor.bind(ep);
  fixture->acceptor.listen();
  fixture->addr.sin_family = AF_INET;
  fixture->addr.sin_port = htons(fixture->acceptor.local_endpoint().port());
  fixture->addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Fixture& f = *fixture;
  const int ending = (data[0] & 3) % 3;
  const bool report = data[0] & 4;
  const int steps = data[1];
  data += 2;
  size -= 2;

  int client = dial(f.addr);
  tcp::socket accepted(f.ioc);
  f.acceptor.accept(accepted);
  server::StartHttpSession(std::move(accepted), *f.shared);

  // The request, as much of it as the socket takes at once.
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(client, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string head;  // the first bytes of the answer
  f.ioc.restart();
  for (int i = 0; i < steps && !f.ioc.stopped(); ++i) {
    if (report && i == steps / 2) f.shared->hub.Notify({"pages/index.html"}, {"WARN: from the fuzzer"});
    f.ioc.poll_one();
    drain(client, head);
  }
  if (report) f.shared->hub.Notify({"includes/css/styles.css"}, {});

  switch (ending) {
    case 1:  // half-close: the client still reads what comes
      ::shutdown(client, SHUT_WR);
      break;
    case 2: {  // reset
      linger l{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(client);
      client = -1;
      break;
    }
    default:
      ::close(client);
      client = -1;
  }

  // The session must end on its own: the client is gone or reads to the end,
  // and every wait has a limit.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!f.ioc.stopped()) {
    f.ioc.run_for(5ms);
    if (client >= 0) drain(client, head);
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the session did not end within 5 s of its client\n");
      std::abort();
    }
  }
  if (client >= 0) ::close(client);
  // Whatever came is an answer, and no stream outlives its connection.
  if (!head.empty() && std::string_view("HTTP/1.1 ").substr(0, head.size()) != head.substr(0, 9)) std::abort();
  if (f.shared->hub.Count() != 0) std::abort();
  return 0;
}
