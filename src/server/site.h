#pragma once
// What the server answers from (Site), how long a connection may take
// (Limits) and the reserved path of the live-reload stream: read by the
// units that answer requests, below the server that runs them (server.h).

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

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

}  // namespace server
