#pragma once
// The development server: serves the output folder over HTTP. A folder answers
// with its index file and is never listed; whatever cannot be found answers 404
// with the site's not-found page. With live reload on, every HTML answer
// carries a small script that keeps an event stream open and reloads the page
// (or only its stylesheets) after each rebuild.

#include <memory>
#include <string>
#include <vector>

#include "server/site.h"
#include "util/result.h"

#include "constants/features.h"

namespace server {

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
  util::Status Listen(const std::string& host, const std::string& port);
  // The bound port, after a successful Listen.
  int Port() const;
  // Serves on one I/O thread per core the process may run on (the caller's among them)
  // until Stop; an I/O thread that cannot be started is logged and the others
  // serve.
  util::Status Serve();
  // Stops serving from any thread; open connections are closed. Safe before
  // Serve has started, which then returns at once.
  void Stop();

  // Tells the server that the folder served is about to change: until the
  // next NotifyRebuild, every answer is looked up afresh. Any thread.
  void SiteChanging();
  // Tells every open page that a rebuild ended (after the files held for
  // site.cacheFiles are let go): changed are the source paths
  // it rebuilt for, messages what it logged at warning level and above. The
  // last report is kept and sent to pages that connect later. Any thread.
  void NotifyRebuild(const std::vector<std::string>& changed, const std::vector<std::string>& messages);

  // Live-reload streams open now, for tests.
  size_t LiveStreams() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The site and the switches the settings give: DirDist ("./" before it unless
// it is absolute), FileIndex, File404, the watch section's live_reload, and
// clean URLs and in-place page updates when the watch section is present.
Site SiteFromSettings(const constants::Features& f);

// Logs "Starting web server..." and listens on host (the watch section's)
// and Port (every interface when the host is empty). An address that cannot be bound is
// logged as an error naming it and the cause, and returned.
util::Status Open(Server& s, const std::string& host);

// Open, then serves until serving stops; returns when the address cannot be
// bound.
void Run(Server& s, const std::string& host);

}  // namespace server
