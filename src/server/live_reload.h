#pragma once
// Live reload: the hub that knows the last rebuild and every open event
// stream, and the stream session that an HTTP session becomes when a page asks
// for kLiveReloadPath.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server {

class LiveStream;

// The address pages load the DOM-morphing library from, when they update in
// place.
inline constexpr std::string_view kMorphPath = "/__tamblo/morphdom.js";

class Hub {
 public:
  // morph: pages are told to update in place rather than reload.
  explicit Hub(bool morph = false);

  // The script every HTML answer carries, made once per rebuild. Its own
  // small lock guards only the pointer's copy, never the making.
  std::shared_ptr<const std::string> Script() const {
    std::lock_guard lock(scriptMu_);
    return script_;
  }

  // A rebuild ended: every stream hears of it, and the report is kept for
  // streams that open later.
  void Notify(const std::vector<std::string>& changed, const std::vector<std::string>& messages);
  // A comment to every stream, so that dead clients are found.
  void Heartbeat();
  // The streams open now.
  size_t Count();

  // A stream opened: it is told the state at once. Remove forgets it.
  void Add(const std::shared_ptr<LiveStream>& s);
  void Remove(const LiveStream* s);

 private:
  std::string idLocked() const;
  std::string eventLocked(const char* name, bool css) const;
  void makeScriptLocked();

  const bool morph_;
  std::string token_;  // names this server, so a page can tell its rebuilds from another run's
  mutable std::mutex scriptMu_;
  std::shared_ptr<const std::string> script_;
  std::mutex mu_;
  uint64_t gen_ = 0;
  std::vector<std::string> messages_;
  std::unordered_map<const LiveStream*, std::weak_ptr<LiveStream>> streams_;
};

// Turns socket, whose request for the event stream has just been read, into a
// live-reload stream: an event-stream answer without end, closed when the
// client goes or stops reading (no write may take longer than io).
void OpenLiveStream(boost::asio::ip::tcp::socket socket, Hub& hub, std::chrono::milliseconds io);

}  // namespace server
