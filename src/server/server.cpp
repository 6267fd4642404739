#include "server/server.h"

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "constants/constants.h"
#include "logger/logger.h"
#include "server/pool.h"

namespace server {

namespace {

// Connection threads: one per open connection, so this is also how many
// connections are served at once before the rest wait, each until one in hand
// ends. It sits above the thousand or so descriptors a process gets by
// default, so idle connections alone cannot make a new one wait for a
// keep-alive timeout; a thread parked on a socket costs little.
constexpr size_t kMaxThreads = 2048;
// A worker with nothing to do for this long ends, so a burst of connections
// leaves no crowd of threads behind once it is over.
constexpr std::chrono::seconds kWorkerIdle{10};
// An idle keep-alive connection is closed after this long, giving its thread
// back; requests on one connection before it is closed.
constexpr time_t kKeepAliveSeconds = 5;
constexpr size_t kKeepAliveRequests = 1000;
// Request bodies mean nothing to a static site; this only bounds what is read.
constexpr size_t kMaxPayload = 8u << 20;

bool readsBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

bool hasBody(const httplib::Request& r) {
  if (r.has_header("Transfer-Encoding")) return true;
  return r.has_header("Content-Length") && r.get_header_value("Content-Length") != "0";
}

// Waits up to ms for fd to become readable (or writable); false on timeout or
// error.
bool waitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && !(p.revents & POLLNVAL);
}

// One client connection as the library reads and writes it. Reads are
// buffered (the library reads a request's head a byte at a time) and time
// out; the head of each request is bounded, since the library would
// otherwise gather a line that never ends, or lines without end, in memory.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(int fd, int readMs, int writeMs) : fd_(fd), readMs_(readMs), writeMs_(writeMs) {}

  // A new request starts: its head is counted afresh.
  void NextRequest() {
    headBytes_ = 0;
    inHead_ = true;
    lastTwo_ = 0;
  }
  bool Buffered() const { return pos_ < len_; }

  bool is_readable() const override { return Buffered() || waitFor(fd_, POLLIN, readMs_); }
  bool is_writable() const override { return waitFor(fd_, POLLOUT, writeMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (!Buffered()) {
      if (!waitFor(fd_, POLLIN, readMs_)) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buf_, sizeof buf_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    if (inHead_) {
      // The head ends with an empty line, "\r\n" or a bare "\n".
      for (size_t i = 0; i < n; ++i) {
        char c = buf_[pos_ + i];
        if (c == '\n' && (lastTwo_ & 0xff) == '\n') inHead_ = false;
        if (c == '\n' && (lastTwo_ & 0xffff) == (('\n' << 8) | '\r')) inHead_ = false;
        if (!inHead_) {
          n = i + 1;
          break;
        }
        lastTwo_ = ((lastTwo_ << 8) | static_cast<unsigned char>(c)) & 0xffff;
      }
      headBytes_ += n;
      if (inHead_ && headBytes_ > kMaxHead) return -1;
    }
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // A request's head may take this many bytes: room for the longest target
  // the library admits and a browser's headers many times over.
  static constexpr size_t kMaxHead = 64 * 1024;

  void address(bool local, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    if ((local ? ::getsockname(fd_, sa, &len) : ::getpeername(fd_, sa, &len)) != 0) return;
    char host[NI_MAXHOST];
    if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) ip = host;
    if (addr.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    if (addr.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }

  int fd_;
  int readMs_, writeMs_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  size_t headBytes_ = 0;
  bool inHead_ = true;
  unsigned lastTwo_ = 0;
};

// The library's server with access to its listening socket, which Listen
// creates itself to learn why a bind fails and to set a real backlog, and
// with its own loop over the requests of one connection, which reads through
// a ConnStream.
class HTTPServer : public httplib::Server {
 public:
  void Adopt(int fd) { svr_sock_ = fd; }
  int Socket() const { return svr_sock_; }
  // Closes a socket that was adopted but never served.
  void Release() {
    int fd = svr_sock_.exchange(INVALID_SOCKET);
    if (fd != INVALID_SOCKET) ::close(fd);
  }

 private:
  static int millis(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

  // Serves the requests of one connection until the client closes it, stays
  // idle past the keep-alive timeout, has made its last allowed request, or
  // the server stops; then closes it.
  bool process_and_close_socket(socket_t sock) override {
    ConnStream strm(sock, millis(read_timeout_sec_, read_timeout_usec_),
                    millis(write_timeout_sec_, write_timeout_usec_));
    const auto keepAlive = std::chrono::seconds(keep_alive_timeout_sec_);
    bool ok = false;
    for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
      // Waits for the next request in short steps, so that a stop is seen.
      auto until = std::chrono::steady_clock::now() + keepAlive;
      bool ready = strm.Buffered();
      while (!ready && svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < until) {
        ready = waitFor(sock, POLLIN, 100);
      }
      if (!ready || svr_sock_ == INVALID_SOCKET) break;
      strm.NextRequest();
      bool closed = false;
      ok = process_request(strm, left == 1, closed, nullptr);
      if (!ok || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

util::Error sysError(const char* op, int err) { return util::Error(std::string(op) + ": " + std::strerror(err)); }

// Creates, binds and listens on one address. Returns the socket, or -1 with
// the failed call in op and its errno in err.
int listenOn(const addrinfo& ai, bool dualStack, const char*& op, int& err) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) {
    op = "socket";
    err = errno;
    return -1;
  }
  int on = 1, off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Replies go out in two writes, head and body; Nagle's algorithm would hold
  // the second until the client acknowledges the first. Accepted sockets
  // inherit the option.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (dualStack) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  op = "bind";
  if (::bind(fd, ai.ai_addr, ai.ai_addrlen) == 0) {
    op = "listen";
    if (::listen(fd, SOMAXCONN) == 0) return fd;
  }
  err = errno;
  ::close(fd);
  return -1;
}

}  // namespace

struct Server::Impl {
  Site site;
  HTTPServer http;
  std::atomic<bool> serving{false};
  std::atomic<bool> stopRequested{false};
};

Server::Server(Site site) : impl_(std::make_unique<Impl>()) {
  if (site.root.empty()) site.root = "./";
  if (site.root.back() != '/') site.root.push_back('/');
  impl_->site = std::move(site);

  HTTPServer& http = impl_->http;
  const Site* s = &impl_->site;
  http.new_task_queue = [] { return new ElasticPool(kMaxThreads, kWorkerIdle); };
  http.set_keep_alive_timeout(kKeepAliveSeconds);
  http.set_keep_alive_max_count(kKeepAliveRequests);
  http.set_payload_max_length(kMaxPayload);
  http.set_tcp_nodelay(true);

  // Every request, whatever its method, gets the one handler. Requests that
  // carry a body are let through to the library first so that it reads the
  // body off the connection; it finds no route for them and the error
  // handler hands them over.
  http.set_pre_routing_handler([s](const httplib::Request& r, httplib::Response& w) {
    if (readsBody(r.method) && hasBody(r)) return httplib::Server::HandlerResponse::Unhandled;
    handle(*s, r, w);
    return httplib::Server::HandlerResponse::Handled;
  });
  http.set_error_handler(httplib::Server::HandlerWithResponse([s](const httplib::Request& r, httplib::Response& w) {
    if (w.status == 404 && readsBody(r.method) && hasBody(r) && w.body.empty()) {
      handle(*s, r, w);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }));
  http.set_exception_handler([](const httplib::Request&, httplib::Response& w, std::exception_ptr) {
    w.status = 500;
    w.set_content("500 Internal Server Error", "text/plain; charset=utf-8");
  });
}

Server::~Server() {
  Stop();
  impl_->http.Release();
}

util::Error Server::Listen(const std::string& host, const std::string& port) {
  if (port.empty() || port.size() > 5 ||
      (port.find_first_not_of("0123456789") == std::string::npos && std::stoul(port) > 65535)) {
    return util::Error("invalid port " + std::string(port.empty() ? "\"\"" : port));
  }
  // Every interface: one IPv6 socket that takes IPv4 too, or IPv4 alone where
  // the system has no IPv6.
  const int families[] = {AF_INET6, AF_INET};
  const bool any = host.empty();
  util::Error last;
  for (int family : families) {
    addrinfo hints{};
    hints.ai_family = any ? family : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(any ? nullptr : host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
      last = util::Error("lookup " + (any ? std::string() : host + " ") + "port " + port + ": " + ::gai_strerror(rc));
      if (any && family == AF_INET6 && rc != EAI_SERVICE) continue;
      return last;
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      const char* op = "";
      int err = 0;
      int fd = listenOn(*ai, any && ai->ai_family == AF_INET6, op, err);
      if (fd >= 0) {
        ::freeaddrinfo(list);
        impl_->http.Release();
        impl_->http.Adopt(fd);
        return {};
      }
      last = sysError(op, err);
      // A taken or forbidden port is the answer; other failures may belong to
      // the address family, so the next address is tried.
      if (err == EADDRINUSE || err == EACCES) {
        ::freeaddrinfo(list);
        return last;
      }
    }
    ::freeaddrinfo(list);
    if (!any) break;
  }
  return last;
}

int Server::Port() const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int fd = impl_->http.Socket();
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

util::Error Server::Serve() {
  if (impl_->http.Socket() < 0) return util::Error("not listening");
  impl_->serving = true;
  if (impl_->stopRequested) {
    impl_->serving = false;
    impl_->http.Release();
    return {};
  }
  errno = 0;
  bool ok = impl_->http.listen_after_bind();
  int err = errno;
  // The library has closed the socket either way.
  impl_->http.Adopt(INVALID_SOCKET);
  impl_->serving = false;
  if (ok || impl_->stopRequested) return {};
  return sysError("accept", err == 0 ? EIO : err);
}

void Server::Stop() {
  impl_->stopRequested = true;
  // The library ignores a stop that comes before its loop runs.
  while (impl_->serving && !impl_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->http.stop();
}

namespace {

// Makes the process fit for serving many clients: a write to a connection
// the client has closed fails with EPIPE instead of ending the process with
// SIGPIPE, and the soft limit on open descriptors is raised to the hard one,
// so a crowd of connections does not leave the server unable to accept or
// the builds unable to open files.
void prepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

void Run() {
  prepareProcess();
  logger::Info("Starting web server...");
  std::string address = ":" + constants::Port;
  Server s(Site{"./" + constants::DirDist, constants::FileIndex, constants::File404});
  if (util::Error err = s.Listen("", constants::Port)) {
    logger::ErrorErr("Unable to start web server on " + address + ": ", err);
    return;
  }
  if (util::Error err = s.Serve()) logger::ErrorErr("Web server on " + address + " stopped: ", err);
}

}  // namespace server
