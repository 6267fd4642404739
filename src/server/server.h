#pragma once
// The development server: serves the output folder over HTTP. A folder answers
// with its index file and is never listed; whatever cannot be found answers 404
// with the site's not-found page. With live reload on, every HTML answer
// carries a small script that keeps an event stream open and reloads the page
// (or only its stylesheets) after each rebuild.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace server {

// What the server answers from, fixed when it starts.
struct Site {
  std::string root;         // the folder served, e.g. "./dist/"
  std::string index;        // the file that answers for a folder
  std::string notFound;     // the not-found page, at the root
  bool liveReload = false;  // HTML answers carry the live-reload script
};

// How long a connection may take before it is closed.
struct Limits {
  std::chrono::milliseconds head{10000};  // from the first byte of a request to the end of its head
  std::chrono::milliseconds idle{60000};  // a connection waiting for its next request
  std::chrono::milliseconds io{30000};    // one read of a body or one write making no progress
};

// The reserved path of the live-reload event stream.
inline constexpr std::string_view kLiveReloadPath = "/__tamblo/live-reload";

// A request as the handler sees it: the method, the raw target and the
// headers that change the answer.
struct Request {
  std::string method;
  std::string target;
  std::string range;            // "Range"
  std::string ifRange;          // "If-Range"
  std::string ifModifiedSince;  // "If-Modified-Since"
  bool ifNoneMatch = false;     // "If-None-Match" present
};

// One open file, closed when the last answer that sends it is gone.
struct OpenFile {
  int fd = -1;
  ~OpenFile();
};

// An answer: status, headers in order, and a body made of pieces of text and
// spans of one open file, sent in order without holding the file in memory.
struct Reply {
  struct Piece {
    std::string text;  // sent as is when span is 0
    off_t from = 0;    // else span bytes of the file from here
    uint64_t span = 0;
    uint64_t size() const { return span ? span : text.size(); }
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<OpenFile> file;
  std::vector<Piece> pieces;

  void Set(std::string name, std::string value);
  // The value of the header, empty when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  uint64_t Size() const;
};

// The request handler: the URL path, cleaned, picks a file under site.root; a
// folder answers with its index file, anything else missing with serve404.
void handle(const Site& site, const Request& r, Reply& w);

// The not-found answer for r with the not-found page of dir: status 404, a
// content type from the path's extension, and for scripts, stylesheets and
// images no body at all.
void serve404(Reply& w, const Request& r, const Site& dir);

// Puts script just before the last "</body>" of an HTML answer's body, or at
// its end when there is none. Range answers, answers without a body and other
// types are left alone.
void InjectScript(Reply& w, std::string_view script);

// An HTTP server for one site. Listen binds, Serve answers requests until Stop
// is called.
class Server {
 public:
  explicit Server(Site site, Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port and starts listening; an empty host means every interface
  // (IPv6 and IPv4 where the system has both), port "0" a free port. The error
  // says what failed, e.g. "bind: Address already in use".
  util::Error Listen(const std::string& host, const std::string& port);
  // The bound port, after a successful Listen.
  int Port() const;
  // Serves on one I/O thread per hardware thread (the caller's among them)
  // until Stop; an I/O thread that cannot be started is logged and the others
  // serve.
  util::Error Serve();
  // Stops serving from any thread; open connections are closed. Safe before
  // Serve has started, which then returns at once.
  void Stop();

  // Tells every open page that a rebuild ended: changed are the source paths
  // it rebuilt for, messages what it logged at warning level and above. The
  // last report is kept and sent to pages that connect later. Any thread.
  void NotifyRebuild(const std::vector<std::string>& changed, const std::vector<std::string>& messages);

  // Live-reload streams open now, for tests.
  size_t LiveStreams() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The site and the switches the settings give: "./" + DirDist, FileIndex,
// File404 and the watch section's live_reload.
Site SiteFromSettings();

// Logs "Starting web server..." and listens on WatchHost and Port (every
// interface when the host is empty). An address that cannot be bound is
// logged as an error naming it and the cause, and returned.
util::Error Open(Server& s);

// Open, then serves until serving stops; returns when the address cannot be
// bound.
void Run(Server& s);

}  // namespace server
