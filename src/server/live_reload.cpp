// The live-reload hub and its event streams. A stream is an answer without
// end on a connection of its own: the hub queues events on it, and its only
// read is there to see the client close.

#include "server/live_reload.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>
#include <utility>

#include "server/embedded_scripts.h"
#include "server/site.h"
#include "util/random.h"
#include "util/strings.h"

namespace server {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// A stream whose client stopped reading is dropped when this many events wait
// for it.
constexpr size_t kMaxQueued = 32;

std::string jsString(std::string_view s) { return nlohmann::json(s).dump(); }

}  // namespace

class LiveStream : public std::enable_shared_from_this<LiveStream> {
 public:
  LiveStream(tcp::socket socket, Hub& hub, std::chrono::milliseconds io)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), hub_(hub), io_(io) {}
  ~LiveStream() { hub_.Remove(this); }

  void Start() {
    // The read goes first, so that a client that leaves is seen at once.
    watchClose();
    Push("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n\r\nretry: 1000\n\n");
    hub_.Add(shared_from_this());
  }

  // Queues one event; runs on the stream's own thread.
  void Push(std::string event) {
    if (closed_) return;
    if (queue_.size() >= kMaxQueued) return close();
    queue_.push_back(std::move(event));
    if (!writing_) write();
  }

  net::any_io_executor Executor() { return socket_.get_executor(); }

 private:
  using Clock = std::chrono::steady_clock;

  void watchClose() {
    socket_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->close();
      self->watchClose();
    });
  }

  // Writes the event at the front of the queue. It stays there, and the
  // queue with the stream, until the write's handler has run: a close in the
  // meantime leaves both alone.
  void write() {
    writing_ = true;
    // A client that takes nothing for the io limit is gone. A wait that
    // ended just as its write did, and was already due to run, finds a later
    // expiry or no write and leaves the stream open.
    timer_.expires_after(io_);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec && self->writing_ && self->timer_.expiry() <= Clock::now()) self->close();
    });
    net::async_write(socket_, net::buffer(queue_.front()), [self = shared_from_this()](error_code ec, size_t) {
      self->writing_ = false;
      self->timer_.cancel();
      if (ec || self->closed_) return self->close();
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write();
    });
  }

  // Closing cancels the pending read and write; when their handlers have run
  // nothing holds the stream and it is freed, its queue with it, leaving the
  // hub as it goes.
  void close() {
    if (closed_) return;
    closed_ = true;
    error_code ec;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  tcp::socket socket_;
  net::steady_timer timer_;
  Hub& hub_;
  std::chrono::milliseconds io_;
  std::deque<std::string> queue_;  // events not yet written, the one being written first
  char scratch_[512];
  bool writing_ = false;  // a write of queue_.front() is under way
  bool closed_ = false;
};

Hub::Hub(bool morph) : morph_(morph) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(util::RandomBits()));
  token_ = buf;
  std::lock_guard<std::mutex> lock(mu_);
  makeScriptLocked();
}

std::string Hub::idLocked() const { return token_ + "-" + std::to_string(gen_); }

std::string Hub::eventLocked(const char* name, bool css) const {
  nlohmann::json d = {{"id", idLocked()}, {"messages", messages_}};
  if (std::string_view(name) == "rebuild") d["css"] = css;
  return std::string("event: ") + name + "\ndata: " +
         d.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

// The script with this rebuild's id filled in, made once per rebuild so that
// answers only copy a pointer.
void Hub::makeScriptLocked() {
  auto s = std::make_shared<std::string>("<script>");
  s->append(kLiveReloadScript);
  s->append("(").append(jsString(idLocked())).append(",").append(jsString(kLiveReloadPath)).append(",");
  s->append(jsString(morph_ ? kMorphPath : "")).append(");</script>");
  std::shared_ptr<const std::string> made = std::move(s);
  std::lock_guard lock(scriptMu_);
  script_.swap(made);  // the old script is freed once the lock is let go
}

void Hub::Add(const std::shared_ptr<LiveStream>& s) {
  std::string event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    streams_.emplace(s.get(), s);
    event = eventLocked("state", false);
  }
  s->Push(std::move(event));
}

void Hub::Remove(const LiveStream* s) {
  std::lock_guard<std::mutex> lock(mu_);
  streams_.erase(s);
}

namespace {

bool isStylesheet(std::string_view path) { return util::EndsWithFoldASCII(path, ".css"); }

void sendTo(const std::vector<std::shared_ptr<LiveStream>>& to, const std::string& event) {
  for (const auto& s : to) net::post(s->Executor(), [s, event] { s->Push(event); });
}

}  // namespace

void Hub::Notify(const std::vector<std::string>& changed, const std::vector<std::string>& messages) {
  bool css = !changed.empty();
  for (const auto& p : changed) css = css && isStylesheet(p);
  std::string event;
  std::vector<std::shared_ptr<LiveStream>> to;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++gen_;
    messages_ = messages;
    event = eventLocked("rebuild", css);
    makeScriptLocked();
    for (auto& [key, w] : streams_) {
      if (auto s = w.lock()) to.push_back(std::move(s));
    }
  }
  sendTo(to, event);
}

void Hub::Heartbeat() {
  std::vector<std::shared_ptr<LiveStream>> to;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [key, w] : streams_) {
      if (auto s = w.lock()) to.push_back(std::move(s));
    }
  }
  sendTo(to, ":\n\n");
}

size_t Hub::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return streams_.size();
}

void OpenLiveStream(tcp::socket socket, Hub& hub, std::chrono::milliseconds io) {
  // Not make_shared: the stream's memory goes with its last owner, whatever
  // weak pointers remain.
  std::shared_ptr<LiveStream> s(new LiveStream(std::move(socket), hub, io));
  s->Start();
}

}  // namespace server
