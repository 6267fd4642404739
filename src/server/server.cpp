// The server as main and the watcher see it: a fixed set of I/O threads,
// each running an io_context of its own, so a connection's handlers never run
// at once and no thread wakes another to hand over work; the listener on the
// first, and the live-reload heartbeat beside it.

#include "server/server.h"

#include <sched.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "constants/constants.h"
#include "logger/logger.h"
#include "server/http_session.h"
#include "server/listen.h"

namespace server {

namespace net = boost::asio;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Every live-reload stream gets a comment this often, so that dead clients
// are found and closed.
constexpr auto kHeartbeat = 25s;

// The cores this process may run on: more I/O threads than that would only
// take turns on them.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::unique_ptr<net::io_context>> makeContexts() {
  std::vector<std::unique_ptr<net::io_context>> out;
  unsigned n = usableCores();
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(std::make_unique<net::io_context>(1));
    // A context opens its epoll, event and timer descriptors when its first
    // socket is made; making one now opens them all at start, so the server
    // holds the same descriptors whichever contexts its connections land on.
    net::ip::tcp::socket warm(*out.back());
  }
  return out;
}

}  // namespace

// Declared in this order so that the contexts, and the sessions their
// handlers hold, go before what the sessions refer to.
struct Server::Impl {
  Impl(Site site, Limits limits) : shared(std::move(site), limits), iocs(makeContexts()), listener(*iocs.front()) {}

  void beat() {
    heartbeat->expires_after(kHeartbeat);
    heartbeat->async_wait([this](error_code ec) {
      if (ec) return;
      shared.hub.Heartbeat();
      beat();
    });
  }

  Shared shared;
  std::vector<std::unique_ptr<net::io_context>> iocs;
  Listener listener;
  std::optional<net::steady_timer> heartbeat;
};

namespace {

Site normalized(Site site) {
  if (site.root.empty()) site.root = "./";
  if (site.root.back() != '/') site.root.push_back('/');
  return site;
}

}  // namespace

Server::Server(Site site, Limits limits) : impl_(std::make_shared<Impl>(normalized(std::move(site)), limits)) {}

Server::~Server() {
  Stop();
  impl_->listener.Close();
}

util::Status Server::Listen(const std::string& host, const std::string& port) {
  return impl_->listener.Listen(host, port);
}

int Server::Port() const { return impl_->listener.Port(); }

util::Status Server::Serve() {
  Impl& s = *impl_;
  if (s.listener.Port() < 0) return util::Status("not listening");
  PrepareProcess();
  // The threads run until Stop, even should every connection and timer end.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  for (auto& ioc : s.iocs) work.push_back(net::make_work_guard(*ioc));
  auto loop = [](net::io_context& ioc) {
    // Pages missing during a rebuild are the reader's, not the rebuild's: what
    // these threads log stays out of the rebuild's report.
    logger::Collector::IgnoreThisThread();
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
  std::vector<net::io_context*> serving;
  for (size_t i = 0; i <= threads.size(); ++i) serving.push_back(s.iocs[i].get());
  s.listener.Start(std::move(serving), s.shared);
  s.heartbeat.emplace(*s.iocs.front());
  s.beat();
  loop(*s.iocs.front());
  for (auto& ioc : s.iocs) ioc->stop();
  for (auto& t : threads) t.join();
  s.listener.Close();
  return {};
}

void Server::Stop() {
  for (auto& ioc : impl_->iocs) ioc->stop();
}

void Server::SiteChanging() { impl_->shared.cache.Changing(); }

void Server::NotifyRebuild(const std::vector<std::string>& changed, const std::vector<std::string>& messages) {
  // The pages told to reload must find the new files.
  impl_->shared.cache.Changed();
  impl_->shared.hub.Notify(changed, messages);
}

size_t Server::LiveStreams() const { return impl_->shared.hub.Count(); }

Site SiteFromSettings(const constants::Features& f) {
  // An absolute output folder is served from where it is.
  const std::string& dist = constants::DirDist;
  std::string root = !dist.empty() && dist.front() == '/' ? dist : "./" + dist;
  bool watchSection = f.WatchSection;
  return Site{root, constants::FileIndex, constants::File404, f.WatchLiveReload, watchSection,
              watchSection && f.WatchLiveReload};
}

namespace {

std::string settingsAddress(const std::string& host) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + constants::Port;
}

}  // namespace

util::Status Open(Server& s, const std::string& host) {
  logger::Info("Starting web server...");
  util::Status err = s.Listen(host, constants::Port);
  if (err.ok()) return err;
  std::string what = "Unable to start web server on " + settingsAddress(host) + ": ";
  logger::ErrorErr(what, err);
  return util::Status(what + err.Text());
}

void Run(Server& s, const std::string& host) {
  if (!Open(s, host).ok()) return;
  if (util::Status err = s.Serve(); !err.ok())
    logger::ErrorErr("Web server on " + settingsAddress(host) + " stopped: ", err);
}

}  // namespace server
