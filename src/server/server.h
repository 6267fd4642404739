#pragma once
// The development server: serves the output folder over HTTP. A folder answers
// with its index file and is never listed; whatever cannot be found answers 404
// with the site's not-found page.

#include <memory>
#include <string>

#include "util/error.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace server {

// What the server answers from, fixed when it starts.
struct Site {
  std::string root;      // the folder served, e.g. "./dist/"
  std::string index;     // the file that answers for a folder
  std::string notFound;  // the not-found page, at the root
};

// An HTTP server for one site. Listen binds, Serve answers requests until Stop
// is called or serving fails.
class Server {
 public:
  explicit Server(Site site);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port and starts listening; an empty host means every interface
  // (IPv6 and IPv4 where the system has both), port "0" a free port. The error
  // says what failed, e.g. "bind: Address already in use".
  util::Error Listen(const std::string& host, const std::string& port);
  // The bound port, after a successful Listen.
  int Port() const;
  // Serves until Stop; the error tells why serving ended otherwise.
  util::Error Serve();
  // Stops serving from any thread: Serve returns once the connections in hand
  // are done. Safe before Serve has started, which then returns at once.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Serves "./" + DirDist on ":" + Port, every interface, until serving fails.
// Logs "Starting web server..." first; a port that cannot be bound is logged
// as an error naming the address and the cause, and Run returns.
void Run();

// The request handler: the URL path, cleaned, picks a file under site.root; a
// folder answers with its index file, anything else missing with serve404.
void handle(const Site& site, const httplib::Request& r, httplib::Response& w);

// The not-found answer for r with the not-found page of dir: status 404, a
// content type from the path's extension, and for scripts, stylesheets and
// images no body at all.
void serve404(httplib::Response& w, const httplib::Request& r, const Site& dir);

}  // namespace server
