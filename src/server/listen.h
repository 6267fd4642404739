#pragma once
// Listening: the socket bound to the server's address, and the accept loop
// that gives each connection to an HTTP session on one of the I/O threads.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/http_session.h"
#include "util/result.h"

namespace server {

// Makes the process fit for serving many clients: a write to a connection
// the client has closed fails with EPIPE instead of ending the process with
// SIGPIPE (sendfile has no flag to prevent it), and the soft limit on open
// descriptors is raised to the hard one, so a crowd of connections does not
// leave the server unable to accept or the builds unable to open files.
void PrepareProcess();

class Listener {
 public:
  explicit Listener(boost::asio::io_context& ioc) : ioc_(ioc) {}

  // Binds host:port (see Server::Listen) and listens.
  util::Status Listen(const std::string& host, const std::string& port);
  // The bound port, or -1.
  int Port() const;
  // Accepts until Close, each connection going to the next context in turn.
  void Start(std::vector<boost::asio::io_context*> contexts, Shared& shared);
  void Close();

 private:
  void accept();

  boost::asio::io_context& ioc_;  // where the accepting runs
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::optional<boost::asio::steady_timer> retry_;
  std::vector<boost::asio::io_context*> contexts_;
  size_t next_ = 0;
  Shared* shared_ = nullptr;
};

}  // namespace server
