#pragma once
// The development server: serves the output folder over HTTP. A folder answers
// with its index file and is never listed; whatever cannot be found answers 404
// with the site's not-found page. With live reload on, every HTML answer
// carries a small script that keeps an event stream open and reloads the page
// (or only its stylesheets) after each rebuild.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

#include "constants/features.h"

namespace server {

// The public address a preview replaces (ending in "/"; empty: none), shared
// by the copies of a Site and changed while serving when the settings are
// reloaded. Any thread.
class PublicBase {
 public:
  explicit PublicBase(std::string base = {}) : base_(std::move(base)) {}
  void Set(std::string base) {
    std::lock_guard lock(mu_);
    base_ = std::move(base);
  }
  std::string Get() const {
    std::lock_guard lock(mu_);
    return base_;
  }

 private:
  mutable std::mutex mu_;
  std::string base_;
};

// What the server answers from, fixed when it starts (but for the public
// address of a preview).
struct Site {
  std::string root;         // the folder served, e.g. "./dist/"
  std::string index;        // the file that answers for a folder
  std::string notFound;     // the not-found page, at the root
  bool liveReload = false;  // HTML answers carry the live-reload script
  bool cleanUrls = false;   // "/about" answers with about.html when nothing is called "about"
  bool morph = false;       // live reload updates an edited page in place instead of reloading it
  // Files that answered are held open and answer again without being looked
  // up: only for a folder that changes by the rebuilds of this process alone,
  // which call SiteChanging before they touch it and NotifyRebuild after.
  bool cacheFiles = false;
  // A preview of a site published elsewhere: in text answers, the public
  // address is replaced by the server's own, e.g. "http://localhost:8080/"
  // (server/preview.h). Either empty or absent: sent as written.
  std::shared_ptr<PublicBase> publicBase;
  std::string previewBase;
};

// How long a connection may take before it is closed.
struct Limits {
  std::chrono::milliseconds head{10000};  // from the first byte of a request to the end of its head
  std::chrono::milliseconds idle{60000};  // a connection waiting for its next request
  std::chrono::milliseconds io{30000};    // one read of a body or one write making no progress
};

// The reserved path of the live-reload event stream.
inline constexpr std::string_view kLiveReloadPath = "/__tamblo/live-reload";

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
  // Serves on one I/O thread per core the process may run on (the caller's among them)
  // until Stop; an I/O thread that cannot be started is logged and the others
  // serve.
  util::Error Serve();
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
util::Error Open(Server& s, const std::string& host);

// Open, then serves until serving stops; returns when the address cannot be
// bound.
void Run(Server& s, const std::string& host);

}  // namespace server
