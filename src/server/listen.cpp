// Binding the server's address and accepting connections.

#include "server/listen.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "util/result.h"
#include "util/url.h"

namespace server {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

namespace {

util::Status sysError(const char* op, int err) { return util::Status(std::string(op) + ": " + util::ErrnoText(err)); }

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

// Binds host:port; the listening socket and its family, or the error.
util::Status bindAddress(const std::string& host, const std::string& port, int& fd, int& family) {
  // A name of a service is looked up below; a number must be one.
  if (unsigned long n = 0; port.empty() || port.size() > 5 || (util::PortDigits(port, n) && n > 65535)) {
    return util::Status("invalid port " + std::string(port.empty() ? "\"\"" : port));
  }
  // Every interface: one IPv6 socket that takes IPv4 too, or IPv4 alone where
  // the system has no IPv6.
  const int families[] = {AF_INET6, AF_INET};
  const bool any = host.empty();
  util::Status last;
  for (int fam : families) {
    addrinfo hints{};
    hints.ai_family = any ? fam : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(any ? nullptr : host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
      last = util::Status("lookup " + (any ? std::string() : host + " ") + "port " + port + ": " + ::gai_strerror(rc));
      if (any && fam == AF_INET6 && rc != EAI_SERVICE) continue;
      return last;
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      const char* op = "";
      int err = 0;
      fd = listenOn(*ai, any && ai->ai_family == AF_INET6, op, err);
      if (fd >= 0) {
        family = ai->ai_family;
        ::freeaddrinfo(list);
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

}  // namespace

void PrepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

util::Status Listener::Listen(const std::string& host, const std::string& port) {
  int fd = -1, family = 0;
  if (util::Status err = bindAddress(host, port, fd, family); !err.ok()) return err;
  Close();
  error_code ec;
  acceptor_.emplace(ioc_);
  acceptor_->assign(family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    acceptor_.reset();
    return util::Status("listen: " + ec.message());
  }
  return {};
}

int Listener::Port() const {
  if (!acceptor_ || !acceptor_->is_open()) return -1;
  error_code ec;
  auto ep = acceptor_->local_endpoint(ec);
  return ec ? -1 : ep.port();
}

void Listener::Start(std::vector<net::io_context*> contexts, Shared& shared) {
  contexts_ = std::move(contexts);
  shared_ = &shared;
  retry_.emplace(ioc_);
  accept();
}

void Listener::Close() {
  error_code ec;
  if (acceptor_) acceptor_->close(ec);
}

void Listener::accept() {
  net::io_context& to = *contexts_[next_++ % contexts_.size()];
  acceptor_->async_accept(to, [this](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_->is_open()) return;
    if (!ec) {
      // Replies go out in two writes at most, head with the start of the
      // body and a file's rest; Nagle's algorithm would hold the second.
      socket.set_option(tcp::no_delay(true), ec);
      StartHttpSession(std::move(socket), *shared_);
      accept();
      return;
    }
    // Out of descriptors or memory: try again shortly rather than spin.
    retry_->expires_after(100ms);
    retry_->async_wait([this](error_code ec) {
      if (!ec) accept();
    });
  });
}

}  // namespace server
