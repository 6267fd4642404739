/*
 * Launches a headless Chromium on a profile of its own and drives one page with JSON commands over
 * a WebSocket. Start comes first: it learns the port, asks the browser over HTTP for its pages and
 * opens conn_ to one, and until then Call answers "not started". Call does the writing and reading
 * of commands, Eval is built on Call, and WaitTrue polls Eval. Start, Call and Eval report failure
 * as a Status with text.
 */
#include "e2e/devtools.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fstream>
#include <thread>

#include "server/client.h"

namespace devtools {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// ws is constructed from ioc, so ioc must stay declared first: it is then built before the stream
// and destroyed after it.
struct Browser::Conn {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
};

// port is set even when the config cannot be used. Parsing runs with exceptions off, so malformed
// text gives a value that is not an object and a null is returned with the file untouched.
nlohmann::json ServeOnFreePort(const std::string& ws, int& port) {
  port = testsupport::FreePort();
  nlohmann::json cfg = nlohmann::json::parse(testsupport::ReadFile(ws + "/config.json"), nullptr, false);
  if (!cfg.is_object()) return nlohmann::json();
  cfg["parser"]["port_number"] = std::to_string(port);
  cfg["watch"]["host"] = "127.0.0.1";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the caller starts a server on it.
  std::ofstream(ws + "/config.json") << cfg.dump(2);
  return cfg;
}

std::string Binary() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (testsupport::Exists(p)) return p;
  }
  return "";
}

// Defined here because unique_ptr needs the complete Conn, which the header only declares.
Browser::Browser() = default;

// Drops the socket without a WebSocket closing handshake and ignores the error. The process is
// killed in the body, before the members go, so the browser has been told to die before profile_
// is destroyed.
Browser::~Browser() {
  if (conn_) {
    beast::error_code ec;
    beast::get_lowest_layer(conn_->ws).socket().close(ec);
  }
  proc_.Kill();
}

std::string Browser::Log() const { return testsupport::ReadFile(profile_ / "stderr.txt"); }

util::Status Browser::Start() {
  // Debugging port 0 lets the browser pick a free one, so it has to be read back below.
  std::vector<std::string> argv = {Binary(),
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--remote-debugging-address=127.0.0.1",
                                   "--remote-debugging-port=0",
                                   "--user-data-dir=" + profile_.path(),
                                   "about:blank"};
  if (!proc_.Start(argv, profile_.path(), profile_ / "stdout.txt", profile_ / "stderr.txt")) {
    return util::Status("cannot start " + argv[0]);
  }
  // The browser writes the port it took into its profile.
  int port = 0;
  // A missing or still empty file makes the extraction fail, which counts as not ready and is
  // tried again.
  bool ready = testsupport::WaitFor(
      [&] {
        std::ifstream in(profile_ / "DevToolsActivePort");
        return static_cast<bool>(in >> port) && port > 0;
      },
      60s);
  if (!ready) return util::Status("no DevTools port: " + Log());

  std::string wsPath;
  testsupport::WaitFor(
      [&] {
        testhttp::Response list = testhttp::Get(port, "/json/list");
        nlohmann::json pages = nlohmann::json::parse(list.body, nullptr, false);
        if (!pages.is_array()) return false;
        for (const auto& p : pages) {
          if (p.value("type", "") == "page") {
            std::string url = p.value("webSocketDebuggerUrl", "");
            size_t at = url.find("/devtools/");
            if (at != std::string::npos) wsPath = url.substr(at);
          }
        }
        return !wsPath.empty();
      },
      30s);
  if (wsPath.empty()) return util::Status("no page to attach to");

  conn_ = std::make_unique<Conn>();
  beast::error_code ec;
  auto& tcpLayer = beast::get_lowest_layer(conn_->ws);
  tcpLayer.socket().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) return util::Status("connect: " + ec.message());
  // Messages up to 64 MiB are accepted; a larger one fails the read.
  conn_->ws.read_message_max(64u << 20);
  conn_->ws.handshake("127.0.0.1:" + std::to_string(port), wsPath, ec);
  if (ec) return util::Status("handshake: " + ec.message());
  // Turns off the stream's own timer, as Call bounds each operation itself.
  tcpLayer.expires_never();
  return {};
}

util::Status Browser::Call(const std::string& method, const nlohmann::json& params, nlohmann::json& result) {
  if (!conn_) return util::Status("not started");
  int id = nextId_++;
  std::string msg = nlohmann::json{{"id", id}, {"method", method}, {"params", params}}.dump();
  auto& ws = conn_->ws;
  auto& ioc = conn_->ioc;
  // Asynchronous calls run for a bounded time, so a browser that hangs fails
  // the call instead of the whole test run.
  auto run = [&](auto&& start) -> beast::error_code {
    beast::error_code out = net::error::timed_out;
    bool done = false;
    start([&](beast::error_code ec, std::size_t) {
      out = ec;
      done = true;
    });
    // An io_context that ran out of work stays stopped, and run_for would return at once without
    // this.
    ioc.restart();
    ioc.run_for(30s);
    // The pending operation still refers to out, done and the caller's buffer. Closing the socket
    // makes it finish with an error, and the second run delivers that before those locals go. The
    // connection is finished afterwards.
    if (!done) {
      beast::get_lowest_layer(ws).socket().close();
      ioc.restart();
      ioc.run();
    }
    return out;
  };
  if (auto ec = run([&](auto h) { ws.async_write(net::buffer(msg), h); })) return util::Status("send: " + ec.message());
  for (;;) {
    beast::flat_buffer buf;
    if (auto ec = run([&](auto h) { ws.async_read(buf, h); })) return util::Status("receive: " + ec.message());
    nlohmann::json reply = nlohmann::json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
    // Events carry no id and read as 0, which no command uses since nextId_ starts at 1. Each
    // further read gets its own 30 seconds.
    if (!reply.is_object() || reply.value("id", 0) != id) continue;  // an event
    if (reply.contains("error")) return util::Status(method + ": " + reply["error"].dump());
    result = reply.value("result", nlohmann::json::object());
    return {};
  }
}

util::Status Browser::Eval(const std::string& expression, nlohmann::json& value) {
  nlohmann::json result;
  if (util::Status err = Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, result); !err.ok()) {
    return err;
  }
  // A script that throws is still a successful command, so the exception has to be looked for in
  // the result.
  if (result.contains("exceptionDetails")) return util::Status("exception: " + result["exceptionDetails"].dump());
  // An expression that gives undefined has no "value" member and comes out as null.
  value = result["result"].value("value", nlohmann::json());
  return {};
}

// Only a real boolean true ends the wait: a truthy 1 or string keeps polling, so expressions that
// yield an element need "!!".
bool Browser::WaitTrue(const std::string& expression, std::chrono::milliseconds timeout) {
  return testsupport::WaitFor(
      [&] {
        nlohmann::json v;
        // A page in the middle of reloading has no context for a moment:
        // that is a "not yet".
        return Eval(expression, v).ok() && v.is_boolean() && v.get<bool>();
      },
      timeout);
}

}  // namespace devtools
