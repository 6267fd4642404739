// The HTTP session. Its state says what the connection is doing; its pending
// operation keeps it alive. Every byte of an answer goes out through one
// path: non-blocking writes of text and sendfile of file spans, with a wait
// for the socket to take more whenever it is full.

#include "server/http_session.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "server/embedded_scripts.h"
#include "server/handler.h"

namespace server {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;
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
// One turn of sending gives the thread back after this many bytes.
constexpr uint64_t kTurn = 4u << 20;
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

bool parseError(const error_code& ec) { return ec.category() == http::make_error_code(http::error::bad_method).category(); }

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Shared& shared)
      : stream_(std::move(socket)), shared_(shared), watchdog_(stream_.get_executor()) {}

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->awaitRequest(); });
  }

 private:
  enum class State {
    Idle,       // waiting for the first byte of a request
    Reading,    // reading a request's head or body
    Sending,    // writing an answer
    Lingering,  // answered an error; dropping what the client still sends
    Closed,
  };

  // What the request in hand asks of its answer.
  struct Exchange {
    bool keepAlive = true;
    bool http10 = false;
    bool bodiless = false;  // HEAD, or a 304: the head alone
    bool lingerAfter = false;
  };

  // Waits for the first byte of the next request within the idle limit.
  void awaitRequest() {
    ex_ = Exchange{};
    if (buffer_.size() > 0) return readHead();
    state_ = State::Idle;
    // An idle connection holds no more than this small buffer.
    buffer_.shrink_to_fit();
    stream_.expires_after(shared_.limits.idle);
    stream_.async_read_some(buffer_.prepare(1024), [self = shared_from_this()](error_code ec, size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->readHead();
    });
  }

  // The whole head must come within the head limit, counted from its first
  // byte, so a client that trickles it in is cut off.
  void readHead() {
    state_ = State::Reading;
    parser_.emplace();
    parser_->header_limit(kMaxHead);
    parser_->body_limit(kMaxBody);
    stream_.expires_after(shared_.limits.head);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, size_t) { self->onHead(ec); });
  }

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
    if (!trustedFraming()) return answerError(400, "400 Bad Request: unsupported Transfer-Encoding");
    ex_.keepAlive = parser_->keep_alive();
    ex_.http10 = req.version() == 10;
    if (parser_->is_done()) return respond();
    stream_.expires_after(shared_.limits.io);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec == http::error::body_limit) return self->answerError(413, "413 Content Too Large");
      if (ec) return self->close();
      self->respond();
    });
  }

  // A request whose body length is in doubt cannot be told from the next
  // one: a Transfer-Encoding is trusted only as HTTP/1.1 with chunked as its
  // last coding and no Content-Length beside it. (The parser refuses some of
  // these itself, as when Content-Length comes first.)
  bool trustedFraming() const {
    const auto& req = parser_->get();
    if (req.find(http::field::transfer_encoding) == req.end()) return true;
    return req.version() == 11 && parser_->chunked() && req.find(http::field::content_length) == req.end();
  }

  void respond() {
    const auto& req = parser_->get();
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
    const Site& site = shared_.site;
    if (site.liveReload && r.method == "GET" && path == kLiveReloadPath) {
      parser_.reset();
      state_ = State::Closed;
      return OpenLiveStream(stream_.release_socket(), shared_.hub, shared_.limits.io);
    }
    r.range = std::string(req[http::field::range]);
    r.ifRange = std::string(req[http::field::if_range]);
    r.ifModifiedSince = std::string(req[http::field::if_modified_since]);
    r.ifNoneMatch = std::string(req[http::field::if_none_match]);
    parser_.reset();

    reply_ = Reply{};
    bool head = r.method == "HEAD";
    if (site.liveReload && site.morph && (r.method == "GET" || head) && path == kMorphPath) {
      reply_.Set("Content-Type", "text/javascript; charset=utf-8");
      reply_.pieces.push_back({std::string(kMorphLibrary)});
    } else {
      bool cached = site.cacheFiles && (r.method == "GET" || head);
      if (!cached || !shared_.cache.Serve(site, r, reply_)) {
        std::optional<FileCache::Offer> offer;
        if (cached) offer.emplace(shared_.cache, r.target);
        handle(site, r, reply_);
      }
      if (site.liveReload) InjectScript(reply_, *shared_.hub.Script(), head);
    }
    ex_.bodiless = head || reply_.status == 304;
    send();
  }

  void answerError(int status, std::string_view text) {
    parser_.reset();
    ex_.keepAlive = false;
    ex_.lingerAfter = true;
    ex_.bodiless = false;
    reply_ = Reply{};
    answerText(reply_, status, text);
    send();
  }

  // Starts sending reply_: the head, then the body piece by piece.
  void send() {
    state_ = State::Sending;
    out_.clear();
    sent_ = 0;
    auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(reply_.status)));
    out_.append("HTTP/1.1 ").append(std::to_string(reply_.status)).append(" ");
    out_.append(reason.data(), reason.size()).append("\r\n");
    for (const auto& [name, value] : reply_.headers) out_.append(name).append(": ").append(value).append("\r\n");
    if (reply_.status != 304) out_.append("Content-Length: ").append(std::to_string(reply_.Size())).append("\r\n");
    if (!ex_.keepAlive) {
      out_.append("Connection: close\r\n");
    } else if (ex_.http10) {
      out_.append("Connection: keep-alive\r\n");
    }
    out_.append("\r\n");
    if (ex_.bodiless) reply_.pieces.clear();
    piece_ = 0;
    done_ = 0;
    // A small answer leaves in the one write of its head.
    if (!gather()) return close();
    if (!nonBlocking_) {
      error_code ec;
      stream_.socket().native_non_blocking(true, ec);
      nonBlocking_ = !ec;
    }
    pump();
  }

  // Sends what is left of the answer until the socket is full, the turn is
  // over or everything is out. Text and small file spans are gathered into
  // one write; larger spans go from the file with sendfile.
  void pump() {
    int sock = stream_.socket().native_handle();
    uint64_t turn = 0;
    for (;;) {
      if (turn >= kTurn) {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->pump(); });
        return;
      }
      if (sent_ == out_.size()) {
        out_.clear();
        sent_ = 0;
        if (!gather()) return close();
      }
      ssize_t n = 0;
      if (sent_ < out_.size()) {
        int more = piece_ < reply_.pieces.size() ? MSG_MORE : 0;
        n = ::send(sock, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | more);
        if (n > 0) sent_ += static_cast<size_t>(n);
      } else if (piece_ < reply_.pieces.size()) {
        const Reply::Piece& p = reply_.pieces[piece_];
        off_t off = p.from + static_cast<off_t>(done_);
        size_t want = static_cast<size_t>(std::min<uint64_t>(p.span - done_, 1u << 20));
        n = ::sendfile(sock, reply_.file->fd, &off, want);
        // A file cut short while being sent (a rebuild rewrites it) cannot
        // give the length the head announced: the connection is closed.
        if (n == 0) return close();
        if (n > 0) {
          done_ += static_cast<uint64_t>(n);
          if (done_ == p.span) {
            done_ = 0;
            ++piece_;
          }
        }
      } else {
        return finished();
      }
      if (n > 0) {
        turn += static_cast<uint64_t>(n);
        lastProgress_ = Clock::now();
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return awaitWritable();
      return close();  // the client went away
    }
  }

  // Moves the text pieces and small file spans that come next into out_;
  // false when a file cannot be read.
  bool gather() {
    while (piece_ < reply_.pieces.size()) {
      const Reply::Piece& p = reply_.pieces[piece_];
      if (!p.span) {
        out_.append(p.text);
      } else if (p.span <= kInline && out_.size() + p.span <= 2 * kInline) {
        size_t at = out_.size();
        out_.resize(at + p.span);
        ssize_t n = ::pread(reply_.file->fd, out_.data() + at, p.span, p.from);
        if (n != static_cast<ssize_t>(p.span)) return false;
      } else {
        break;
      }
      ++piece_;
    }
    return true;
  }

  // Waits until the socket takes more. A client that takes nothing for the
  // io limit is closed; the watchdog is armed once and moved on lazily, so a
  // wait costs no timer of its own.
  void awaitWritable() {
    lastProgress_ = Clock::now();
    if (!watching_) armWatchdog(lastProgress_ + shared_.limits.io);
    stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
      if (ec || self->state_ == State::Closed) return self->close();
      self->pump();
    });
  }

  void armWatchdog(Clock::time_point at) {
    watching_ = true;
    watchdog_.expires_at(at);
    watchdog_.async_wait([self = shared_from_this()](error_code ec) {
      self->watching_ = false;
      if (ec || self->state_ != State::Sending) return;
      auto due = self->lastProgress_ + self->shared_.limits.io;
      if (Clock::now() >= due) return self->close();
      self->armWatchdog(due);
    });
  }

  void finished() {
    reply_ = Reply{};
    out_.clear();
    if (ex_.lingerAfter) return lingerThenClose();
    if (!ex_.keepAlive) return close();
    awaitRequest();
  }

  // Reads and drops what the client still sends, briefly, then closes: closing
  // with unread bytes would reset the connection and could destroy the answer
  // before the client reads it.
  void lingerThenClose() {
    state_ = State::Lingering;
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    buffer_.clear();
    lingerUntil_ = Clock::now() + kLinger;
    drain();
  }

  void drain() {
    auto left = lingerUntil_ - Clock::now();
    if (left <= 0s || drained_ > kLingerBytes) return close();
    stream_.expires_after(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    stream_.async_read_some(buffer_.prepare(16 * 1024), [self = shared_from_this()](error_code ec, size_t n) {
      if (ec) return self->close();
      self->drained_ += n;
      self->drain();
    });
  }

  void close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    error_code ec;
    watchdog_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  Shared& shared_;
  State state_ = State::Idle;
  Exchange ex_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<DiscardBody>> parser_;
  Reply reply_;
  std::string out_;     // the part of the answer gathered for writing
  size_t sent_ = 0;     // bytes of out_ written
  size_t piece_ = 0;    // the next piece of reply_ to gather or send
  uint64_t done_ = 0;   // bytes of the current file span sent
  net::steady_timer watchdog_;  // closes a connection whose writes stall
  bool watching_ = false;       // watchdog_ is armed
  bool nonBlocking_ = false;    // the socket was made non-blocking (once is enough)
  Clock::time_point lastProgress_;
  Clock::time_point lingerUntil_;
  size_t drained_ = 0;
};

}  // namespace

void StartHttpSession(tcp::socket socket, Shared& shared) {
  std::make_shared<HttpSession>(std::move(socket), shared)->Start();
}

}  // namespace server
