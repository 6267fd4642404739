// The connections: an event-driven HTTP/1.1 server on a fixed set of I/O
// threads. Each connection is a Session whose pending operation keeps it
// alive; it reads one request at a time, so pipelined requests are answered
// in order, and sends file bodies straight from the disk in bounded steps.
// Live-reload streams are Sessions that stay subscribed to the Hub.

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "constants/constants.h"
#include "logger/logger.h"
#include "server/server.h"
#include "server/urlpath.h"
#include "util/random.h"

namespace server {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

// A request's head may take this many bytes: a browser's headers many times
// over. Beyond it the answer is 431.
constexpr size_t kMaxHead = 64 * 1024;
// Request bodies mean nothing to a static site; they are read and dropped,
// up to this size.
constexpr uint64_t kMaxBody = 8u << 20;
// File spans up to this size are read into the answer's first write, with
// the head; larger ones go straight from the file to the socket.
constexpr uint64_t kInline = 64 * 1024;
// One turn of sending a file gives the thread back after this many bytes.
constexpr uint64_t kTurn = 4u << 20;
// A live-reload stream whose client stopped reading is dropped when this many
// events wait for it.
constexpr size_t kMaxQueued = 32;
// Every live-reload stream gets a comment this often, so that dead clients
// are found and closed.
constexpr auto kHeartbeat = 25s;
// After an error answer the rest of the request is read and dropped for this
// long, so the client sees the answer before the connection closes.
constexpr auto kLinger = 1s;
constexpr size_t kLingerBytes = 1u << 20;

// A request body that is counted and dropped.
struct DiscardBody {
  struct value_type {};
  struct reader {
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      ec = {};
      return net::buffer_size(buffers);
    }
    void finish(error_code& ec) { ec = {}; }
  };
};

bool knownMethod(std::string_view m) {
  for (std::string_view k : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "CONNECT"}) {
    if (m == k) return true;
  }
  return false;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

// The live-reload script. Its id names this server and the rebuild the page
// was served after; a page that connects and hears of a later rebuild of the
// same server reloads, since it missed it.
constexpr std::string_view kScriptHead = "<script>(function(){var id=\"";
constexpr std::string_view kScriptTail = R"js(",path="/__tamblo/live-reload",box="tamblo-live-reload";
function overlay(msgs){var o=document.getElementById(box);
if(!msgs.length){if(o)o.remove();return;}
if(!o){o=document.createElement("div");o.id=box;o.setAttribute("role","alert");
o.style.cssText="position:fixed;left:1em;right:1em;bottom:1em;z-index:2147483647;max-height:40vh;overflow:auto;background:#2b0b0b;color:#ffe3e3;font:13px/1.45 monospace;padding:.8em 2.6em .8em 1em;border-radius:6px;box-shadow:0 2px 14px rgba(0,0,0,.5);white-space:pre-wrap;text-align:left";
var b=document.createElement("button");b.textContent="\u00d7";b.title="Dismiss";
b.style.cssText="position:absolute;top:.2em;right:.4em;background:none;border:0;color:inherit;font-size:20px;cursor:pointer";
b.onclick=function(){o.remove();};o.appendChild(b);o.appendChild(document.createElement("div"));
(document.body||document.documentElement).appendChild(o);}
o.lastChild.textContent=msgs.join("\n");}
function restyle(){var t=Date.now();document.querySelectorAll('link[rel~="stylesheet"]').forEach(function(l){
var u=new URL(l.href);u.searchParams.set("tamblo-reload",t);var n=l.cloneNode();n.href=u.href;
n.onload=n.onerror=function(){l.remove();};l.after(n);});}
function same(a,b){return a.split("-")[0]===b.split("-")[0];}
function connect(){var es=new EventSource(path);
es.addEventListener("state",function(e){var d=JSON.parse(e.data);
if(same(d.id,id)&&d.id!==id){location.reload();return;}id=d.id;overlay(d.messages);});
es.addEventListener("rebuild",function(e){var d=JSON.parse(e.data);id=d.id;
if(d.css){restyle();overlay(d.messages);}else{location.reload();}});
es.onerror=function(){es.close();setTimeout(connect,1000);};}
connect();})();</script>)js";

class Session;

// The open live-reload streams and the last rebuild's report.
class Hub {
 public:
  Hub() {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(util::RandomBits()));
    token_ = buf;
  }

  std::string Script() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string s;
    s.reserve(kScriptHead.size() + kScriptTail.size() + 40);
    s.append(kScriptHead).append(idLocked()).append(kScriptTail);
    return s;
  }

  // A stream opened: it is told the state at once.
  void Add(const std::shared_ptr<Session>& s);
  void Notify(const std::vector<std::string>& changed, const std::vector<std::string>& messages);
  void Heartbeat();
  size_t Count();

 private:
  std::string idLocked() const { return token_ + "-" + std::to_string(gen_); }
  std::string eventLocked(const char* name, bool css) const {
    nlohmann::json d = {{"id", idLocked()}, {"messages", messages_}};
    if (std::string_view(name) == "rebuild") d["css"] = css;
    return std::string("event: ") + name + "\ndata: " + d.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n\n";
  }
  // The streams still open, the closed ones dropped.
  std::vector<std::shared_ptr<Session>> liveLocked();
  void send(const std::vector<std::shared_ptr<Session>>& to, const std::string& event);

  std::mutex mu_;
  std::string token_;
  uint64_t gen_ = 0;
  std::vector<std::string> messages_;
  std::vector<std::weak_ptr<Session>> streams_;
};

// What the connections share: the site, the limits, the I/O contexts, the
// listening socket and the live-reload hub. Each I/O thread runs a context of
// its own, and each connection lives on one of them, so its handlers never
// run at once and no thread wakes another to hand over work.
struct Core {
  Core() {
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) iocs.push_back(std::make_unique<net::io_context>(1));
  }
  net::io_context& ioc() { return *iocs.front(); }

  Site site;
  Limits limits;
  std::vector<std::unique_ptr<net::io_context>> iocs;
  size_t serving = 1;  // the contexts that have a thread: new connections go to them in turn
  size_t next = 0;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> acceptRetry;
  std::optional<net::steady_timer> heartbeat;
  Hub hub;

  void accept();
  void beat();
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, Core& srv)
      : stream_(std::move(socket)), srv_(srv), timer_(stream_.get_executor()) {}

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->awaitRequest(); });
  }

  // Queues one live-reload event; runs on the session's thread.
  void Push(std::string event) {
    if (!live_ || closed_) return;
    if (events_.size() >= kMaxQueued) {
      close();
      return;
    }
    events_.push_back(std::move(event));
    if (events_.size() == 1) writeEvent();
  }

  net::any_io_executor Executor() { return stream_.get_executor(); }

 private:
  // Waits for the first byte of the next request within the idle limit.
  void awaitRequest() {
    if (buffer_.size() > 0) {
      readHead();
      return;
    }
    // An idle connection holds no more than this small buffer.
    buffer_.shrink_to_fit();
    stream_.expires_after(srv_.limits.idle);
    stream_.async_read_some(buffer_.prepare(1024), [self = shared_from_this()](error_code ec, size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->readHead();
    });
  }

  // The whole head must come within the head limit, counted from its first
  // byte, so a client that trickles it in is cut off.
  void readHead() {
    parser_.emplace();
    parser_->header_limit(kMaxHead);
    parser_->body_limit(kMaxBody);
    stream_.expires_after(srv_.limits.head);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, size_t) { self->onHead(ec); });
  }

  static bool parseError(const error_code& ec) { return ec.category() == http::make_error_code(http::error::bad_method).category(); }

  void onHead(error_code ec) {
    if (ec) {
      if (ec == http::error::header_limit) return answerError(431, "431 Request Header Fields Too Large");
      // A broken request gets an answer; a client that went away or timed
      // out gets none.
      if (ec != http::error::end_of_stream && ec != http::error::partial_message && parseError(ec)) {
        return answerError(400, "400 Bad Request");
      }
      return close();
    }
    const auto& req = parser_->get();
    if (req.version() != 10 && req.version() != 11) return answerError(400, "400 Bad Request: unsupported version");
    if (!knownMethod(req.method_string())) return answerError(400, "400 Bad Request: unknown method");
    keepAlive_ = parser_->keep_alive();
    http10_ = req.version() == 10;
    if (parser_->is_done()) return respond();
    stream_.expires_after(srv_.limits.io);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec == http::error::body_limit) return self->answerError(413, "413 Content Too Large");
      if (ec) return self->close();
      self->respond();
    });
  }

  void respond() {
    const auto& req = parser_->get();
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    if (srv_.site.liveReload && r.method == "GET" && r.target.substr(0, r.target.find('?')) == kLiveReloadPath) {
      return openStream();
    }
    r.range = std::string(req[http::field::range]);
    r.ifRange = std::string(req[http::field::if_range]);
    r.ifModifiedSince = std::string(req[http::field::if_modified_since]);
    r.ifNoneMatch = req.find(http::field::if_none_match) != req.end();
    parser_.reset();

    reply_ = Reply{};
    handle(srv_.site, r, reply_);
    if (srv_.site.liveReload) InjectScript(reply_, srv_.hub.Script());
    headOnly_ = r.method == "HEAD" || reply_.status == 304;
    send();
  }

  void answerError(int status, std::string_view text) {
    parser_.reset();
    keepAlive_ = false;
    linger_ = true;
    headOnly_ = false;
    reply_ = Reply{};
    reply_.status = status;
    reply_.Set("Content-Type", "text/plain; charset=utf-8");
    reply_.pieces.push_back({std::string(text)});
    send();
  }

  // Starts writing reply_: the head, then the body piece by piece.
  void send() {
    out_.clear();
    out_.append("HTTP/1.1 ").append(std::to_string(reply_.status)).append(" ").append(reason(reply_.status));
    out_.append("\r\n");
    for (const auto& [name, value] : reply_.headers) out_.append(name).append(": ").append(value).append("\r\n");
    if (reply_.status != 304) out_.append("Content-Length: ").append(std::to_string(reply_.Size())).append("\r\n");
    if (!keepAlive_) {
      out_.append("Connection: close\r\n");
    } else if (http10_) {
      out_.append("Connection: keep-alive\r\n");
    }
    out_.append("\r\n");
    if (headOnly_) reply_.pieces.clear();
    piece_ = 0;
    done_ = 0;
    pump();
  }

  // Sends what is left of the body: text and small file spans gathered into
  // one write, large spans straight from the file.
  void pump() {
    while (piece_ < reply_.pieces.size()) {
      const Reply::Piece& p = reply_.pieces[piece_];
      if (!p.span) {
        out_.append(p.text);
      } else if (p.span <= kInline && out_.size() + p.span <= 2 * kInline) {
        size_t at = out_.size();
        out_.resize(at + p.span);
        ssize_t n = ::pread(reply_.file->fd, out_.data() + at, p.span, p.from);
        // A file cut short while being sent (a rebuild rewrites it) cannot
        // give the length the head announced: the connection is closed.
        if (n != static_cast<ssize_t>(p.span)) return close();
      } else {
        break;
      }
      ++piece_;
    }
    if (!out_.empty() && piece_ < reply_.pieces.size()) {
      // The head goes out with the start of the file that follows it when the
      // socket takes it at once.
      ssize_t n = ::send(stream_.socket().native_handle(), out_.data(), out_.size(),
                         MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) out_.erase(0, static_cast<size_t>(n));
    }
    if (!out_.empty()) {
      stream_.expires_after(srv_.limits.io);
      net::async_write(stream_, net::buffer(out_), [self = shared_from_this()](error_code ec, size_t) {
        if (ec) return self->close();
        self->out_.clear();
        self->pump();
      });
      return;
    }
    if (piece_ < reply_.pieces.size()) return sendSpan();
    finished();
  }

  void sendSpan() {
    waiting_ = true;
    const Reply::Piece& p = reply_.pieces[piece_];
    int sock = stream_.socket().native_handle();
    error_code ec;
    stream_.socket().native_non_blocking(true, ec);
    uint64_t turn = 0;
    while (done_ < p.span) {
      if (turn >= kTurn) {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->sendSpan(); });
        return;
      }
      off_t off = p.from + static_cast<off_t>(done_);
      size_t want = static_cast<size_t>(std::min<uint64_t>(p.span - done_, 1u << 20));
      ssize_t n = ::sendfile(sock, reply_.file->fd, &off, want);
      if (n > 0) {
        done_ += static_cast<uint64_t>(n);
        turn += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return awaitWritable();
      return close();  // the client went away, or the file was cut short
    }
    done_ = 0;
    waiting_ = false;
    ++piece_;
    pump();
  }

  // Waits until the socket takes more. A client that takes nothing for the
  // io limit is closed; the watchdog is armed once and moved on lazily, so a
  // wait costs no timer of its own.
  void awaitWritable() {
    lastProgress_ = std::chrono::steady_clock::now();
    if (!watchdog_) armWatchdog(lastProgress_ + srv_.limits.io);
    stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
      if (ec || self->closed_) return self->close();
      self->sendSpan();
    });
  }

  void armWatchdog(std::chrono::steady_clock::time_point at) {
    watchdog_ = true;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      self->watchdog_ = false;
      if (ec || self->closed_ || !self->waiting_) return;
      auto due = self->lastProgress_ + self->srv_.limits.io;
      if (std::chrono::steady_clock::now() >= due) return self->close();
      self->armWatchdog(due);
    });
  }

  void finished() {
    reply_ = Reply{};
    if (linger_) return lingerThenClose();
    if (!keepAlive_) return close();
    awaitRequest();
  }

  // Reads and drops what the client still sends, briefly, then closes: closing
  // with unread bytes would reset the connection and could destroy the answer
  // before the client reads it.
  void lingerThenClose() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    buffer_.clear();
    lingerUntil_ = std::chrono::steady_clock::now() + kLinger;
    drain();
  }

  void drain() {
    auto left = lingerUntil_ - std::chrono::steady_clock::now();
    if (left <= 0s || drained_ > kLingerBytes) return close();
    stream_.expires_after(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    stream_.async_read_some(buffer_.prepare(16 * 1024), [self = shared_from_this()](error_code ec, size_t n) {
      if (ec) return self->close();
      self->drained_ += n;
      self->drain();
    });
  }

  // A live-reload stream: an event-stream answer without end. The client's
  // side is read only to see it close.
  void openStream() {
    parser_.reset();
    live_ = true;
    stream_.expires_never();
    // The read goes first: a write's time limit set while it is pending
    // leaves the read without one.
    watchClose();
    events_.push_back(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n\r\nretry: 1000\n\n");
    writeEvent();
    srv_.hub.Add(shared_from_this());
  }

  void watchClose() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(512), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->close();
      self->watchClose();
    });
  }

  void writeEvent() {
    stream_.expires_after(srv_.limits.io);
    net::async_write(stream_, net::buffer(events_.front()), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->close();
      self->events_.pop_front();
      if (!self->events_.empty()) self->writeEvent();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    error_code ec;
    timer_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  Core& srv_;
  net::steady_timer timer_;  // a wait for the socket to take more of a file
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<DiscardBody>> parser_;
  Reply reply_;
  std::string out_;
  size_t piece_ = 0;
  uint64_t done_ = 0;  // bytes of the current file span sent
  bool keepAlive_ = true;
  bool http10_ = false;
  bool headOnly_ = false;
  bool linger_ = false;
  bool closed_ = false;
  size_t drained_ = 0;
  std::chrono::steady_clock::time_point lingerUntil_;
  bool live_ = false;
  std::deque<std::string> events_;
  bool watchdog_ = false;  // timer_ is armed
  bool waiting_ = false;   // a file span is being sent
  std::chrono::steady_clock::time_point lastProgress_;
};

void Hub::Add(const std::shared_ptr<Session>& s) {
  std::string event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    streams_.push_back(s);
    event = eventLocked("state", false);
  }
  s->Push(std::move(event));
}

std::vector<std::shared_ptr<Session>> Hub::liveLocked() {
  std::vector<std::shared_ptr<Session>> out;
  std::vector<std::weak_ptr<Session>> keep;
  for (auto& w : streams_) {
    if (auto s = w.lock()) {
      out.push_back(s);
      keep.push_back(std::move(w));
    }
  }
  streams_ = std::move(keep);
  return out;
}

void Hub::send(const std::vector<std::shared_ptr<Session>>& to, const std::string& event) {
  for (const auto& s : to) net::post(s->Executor(), [s, event] { s->Push(event); });
}

bool isStylesheet(const std::string& path) {
  return path.size() >= 4 && (path.compare(path.size() - 4, 4, ".css") == 0 || path.compare(path.size() - 4, 4, ".CSS") == 0);
}

void Hub::Notify(const std::vector<std::string>& changed, const std::vector<std::string>& messages) {
  bool css = !changed.empty();
  for (const auto& p : changed) css = css && isStylesheet(p);
  std::string event;
  std::vector<std::shared_ptr<Session>> to;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++gen_;
    messages_ = messages;
    event = eventLocked("rebuild", css);
    to = liveLocked();
  }
  send(to, event);
}

void Hub::Heartbeat() {
  std::vector<std::shared_ptr<Session>> to;
  {
    std::lock_guard<std::mutex> lock(mu_);
    to = liveLocked();
  }
  send(to, ":\n\n");
}

size_t Hub::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return liveLocked().size();
}

void Core::accept() {
  net::io_context& to = *iocs[next++ % serving];
  acceptor->async_accept(to, [this](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
    if (!ec) {
      // Replies go out in two writes at most, head with the start of the
      // body and a file's rest; Nagle's algorithm would hold the second.
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(socket), *this)->Start();
      accept();
      return;
    }
    // Out of descriptors or memory: try again shortly rather than spin.
    acceptRetry->expires_after(100ms);
    acceptRetry->async_wait([this](error_code ec) {
      if (!ec) accept();
    });
  });
}

void Core::beat() {
  heartbeat->expires_after(kHeartbeat);
  heartbeat->async_wait([this](error_code ec) {
    if (ec) return;
    hub.Heartbeat();
    beat();
  });
}

util::Error sysError(const char* op, int err) { return util::Error(std::string(op) + ": " + util::ErrnoText(err)); }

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

}  // namespace

struct Server::Impl : Core {};

Server::Server(Site site, Limits limits) : impl_(std::make_shared<Impl>()) {
  if (site.root.empty()) site.root = "./";
  if (site.root.back() != '/') site.root.push_back('/');
  impl_->site = std::move(site);
  impl_->limits = limits;
}

Server::~Server() {
  Stop();
  error_code ec;
  if (impl_->acceptor) impl_->acceptor->close(ec);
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
        int fam = ai->ai_family;
        ::freeaddrinfo(list);
        error_code ec;
        if (impl_->acceptor) impl_->acceptor->close(ec);
        impl_->acceptor.emplace(impl_->ioc());
        impl_->acceptor->assign(fam == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
        if (ec) {
          ::close(fd);
          impl_->acceptor.reset();
          return util::Error("listen: " + ec.message());
        }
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
  if (!impl_->acceptor || !impl_->acceptor->is_open()) return -1;
  error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? -1 : ep.port();
}

util::Error Server::Serve() {
  Impl& s = *impl_;
  if (!s.acceptor || !s.acceptor->is_open()) return util::Error("not listening");
  // Files go to the socket with sendfile, which has no flag to keep a write
  // to a connection the client has reset from raising SIGPIPE, whose default
  // ends the process.
  ::signal(SIGPIPE, SIG_IGN);
  // The threads run until Stop, even should every connection and timer end.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  for (auto& ioc : s.iocs) work.push_back(net::make_work_guard(*ioc));
  auto loop = [](net::io_context& ioc) {
    // A handler that throws (out of memory) loses its connection, not the
    // thread.
    while (!ioc.stopped()) {
      try {
        ioc.run();
      } catch (const std::exception& e) {
        logger::Errorf("Web server: %v", e.what());
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < s.iocs.size(); ++i) {
    try {
      threads.emplace_back(loop, std::ref(*s.iocs[i]));
    } catch (const std::system_error& e) {
      logger::Errorf("Web server: cannot start an I/O thread, serving with %v: %v", threads.size() + 1, e.what());
      break;
    }
  }
  s.serving = threads.size() + 1;
  s.acceptRetry.emplace(s.ioc());
  s.heartbeat.emplace(s.ioc());
  s.accept();
  s.beat();
  loop(s.ioc());
  for (auto& ioc : s.iocs) ioc->stop();
  for (auto& t : threads) t.join();
  error_code ec;
  s.acceptor->close(ec);
  return {};
}

void Server::Stop() {
  for (auto& ioc : impl_->iocs) ioc->stop();
}

void Server::NotifyRebuild(const std::vector<std::string>& changed, const std::vector<std::string>& messages) {
  impl_->hub.Notify(changed, messages);
}

size_t Server::LiveStreams() const { return impl_->hub.Count(); }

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

Site SiteFromSettings() {
  return Site{"./" + constants::DirDist, constants::FileIndex, constants::File404, constants::WatchLiveReload};
}

namespace {

std::string settingsAddress() {
  const std::string& host = constants::WatchHost;
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + constants::Port;
}

}  // namespace

util::Error Open(Server& s) {
  prepareProcess();
  logger::Info("Starting web server...");
  util::Error err = s.Listen(constants::WatchHost, constants::Port);
  if (!err) return err;
  std::string what = "Unable to start web server on " + settingsAddress() + ": ";
  logger::ErrorErr(what, err);
  return util::Error(what + err.Text());
}

void Run(Server& s) {
  if (Open(s)) return;
  if (util::Error err = s.Serve()) logger::ErrorErr("Web server on " + settingsAddress() + " stopped: ", err);
}

}  // namespace server
