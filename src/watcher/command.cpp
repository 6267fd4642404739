#include "watcher/command.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "compiler/driver/compiler.h"
#include "configLoader/configloader.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "server/preview.h"
#include "server/server.h"
#include "util/fs.h"
#include "util/quote.h"
#include "util/url.h"
#include "watcher/rebuild.h"
#include "watcher/watcher.h"

namespace watcher {

namespace {

constexpr const char* kConfigFile = "config.json";

// One line on standard output (fd 1) or error (fd 2); a failed write has
// nowhere to be reported.
void say(int fd, std::string line) {
  line.push_back('\n');
  (void)util::WriteAll(fd, line, fd == 1 ? "stdout" : "stderr");
}

std::string urlHost(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

// The address watch prints, and that its previews link to: the host it
// listens on, or localhost when it listens on every interface.
std::string serverBase(const std::string& host, int port) {
  bool everywhere = host.empty() || host == "0.0.0.0" || host == "::";
  return "http://" + (everywhere ? std::string("localhost") : urlHost(host)) + ":" + std::to_string(port) + "/";
}

// With no global url, [URL] under watch is the server's address, so that one
// port setting serves and links the preview.
void urlFromServer(const std::string& base) {
  if (!base.empty() && !constants::Globals.contains("url")) constants::Globals["url"] = base;
}

// The global url as a public address a preview replaces, or empty.
std::string publicUrl() {
  auto url = constants::Globals.find("url");
  return url == constants::Globals.end() ? std::string() : util::AbsoluteBase(url->second);
}

// The first IPv4 address of an interface that is up and not loopback, or
// empty.
std::string networkAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

std::string secondsText(std::chrono::steady_clock::duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", std::chrono::duration<double>(d).count());
  return buf;
}

std::string millisText(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// Whether a changed path is worth naming: an editor's scratch file is not,
// nor one that is gone and has no ending (sed -i's "sedLTK2yM", renamed over
// the file it edits).
bool nameable(const std::string& path) {
  if (IsEditorTempFile(path)) return false;
  if (util::KindAt(path) != util::EntryKind::None) return true;
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  return dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
}

// ": 1 error, 2 warnings" for what a rebuild logged at those levels, or ""
// when it logged neither.
std::string countsText(int errors, int warnings) {
  auto plural = [](int n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
  if (errors && warnings) return ": " + plural(errors, "error") + ", " + plural(warnings, "warning");
  if (errors) return ": " + plural(errors, "error");
  if (warnings) return ": " + plural(warnings, "warning");
  return "";
}

// What one rebuild logged at warning level and above.
struct Counts {
  int errors = 0;
  int warnings = 0;
};

// The console line of one rebuild, with the errors and warnings it logged.
std::string rebuiltLine(const RebuildOutcome& r, std::chrono::steady_clock::duration took,
                        const std::vector<std::string>& changed, bool first, const Counts& logged) {
  if (r.full)
    return std::string(first ? "Built" : "Rebuilt") + " the site in " + secondsText(took) +
           countsText(logged.errors, logged.warnings);
  std::string line = "Rebuilt " + std::to_string(r.pages) + (r.pages == 1 ? " page" : " pages") + " in " +
                     millisText(took);
  std::vector<std::string> named;
  for (const std::string& p : changed)
    if (nameable(p)) named.push_back(p);
  if (!named.empty()) {
    line += " (" + named.front();
    if (named.size() > 1) line += " and " + std::to_string(named.size() - 1) + " more";
    line += ")";
  }
  return line + countsText(logged.errors, logged.warnings);
}

// What the rebuilds of one watch command share; used on the debouncer's
// thread alone.
struct Loop {
  explicit Loop(const constants::Features& f) : features(f), rebuilder(f) {}
  // The switches in force: those at start, then each reload's.
  constants::Features features;
  bool watchSection = false;  // the "watch" section was there at start
  Rebuilder rebuilder;
  std::function<void(const RebuildReport&)> onRebuilt;
  std::function<void()> onChanging;  // before a rebuild may touch the output
  std::string serverBase;  // given to [URL] when config.json has no url; empty: none
  std::shared_ptr<server::PublicBase> publicBase;  // the server's, with the watch section
  std::optional<std::string> newBase;  // a reloaded url the pages do not carry yet
  bool first = false;  // the next run is the build at start
  std::promise<void> firstBuilt;

  void run(const Changes& changes);
};

void Loop::run(const Changes& changes) {
  RebuildReport report;
  bool build = true;
  bool wasFirst = first;
  first = false;
  RebuildOutcome outcome;
  Counts counts;
  auto start = std::chrono::steady_clock::now();
  if (onChanging) onChanging();
  {
    // What the rebuild logs at warning level and above goes to the browsers
    // with the changed paths, and is counted; with a "site" section it is
    // shown on standard error too.
    logger::Collector messages;
    logger::BuildScope problems(features.SiteSection);
    Changes todo = changes;
    auto config = std::find(todo.paths.begin(), todo.paths.end(), kConfigFile);
    if (watchSection && config != todo.paths.end()) {
      todo.paths.erase(config);
      std::vector<std::string> restart;
      util::Status err;
      compiler::BetweenBuilds([&] { err = ReloadSettings(kConfigFile, restart); });
      if (!err.ok()) {
        std::string text = "Unable to load config.json: " + err.Text() + "; the settings in force are kept";
        logger::LogShown(logger::LevelError, text);
        say(2, text);
        build = !todo.paths.empty() || todo.overflow;
      } else {
        features = configLoader::ResolveFeatures();
        rebuilder.SetFeatures(features);
        newBase = publicUrl();
        urlFromServer(serverBase);
        todo.overflow = true;  // every page may read a setting
        for (const std::string& key : restart) {
          std::string text = "config.json: " + key + " changed: restart to apply";
          logger::LogShown(logger::LevelWarning, text);
          say(1, text);
        }
      }
    }
    if (build) outcome = rebuilder.Rebuild(todo);
    // Once the pages carry the url reloaded, the server replaces it; a build
    // that could not write them leaves the previous site, and its url.
    if (newBase && publicBase && build && !outcome.failed && outcome.missing.empty()) {
      publicBase->Set(*newBase);
      newBase.reset();
    }
    report.messages = messages.Lines();
    counts = {problems.Errors(), problems.Warnings()};
  }
  auto took = std::chrono::steady_clock::now() - start;
  if (!wasFirst) logger::Info("Changes detected: Regenerating static files..");
  if (!outcome.missing.empty() && (watchSection || features.SiteSection)) say(2, outcome.missing);
  if (watchSection && build && outcome.missing.empty()) {
    if (outcome.failed)
      say(2, std::string(wasFirst ? "Build" : "Rebuild") +
                 " failed: the output could not be written whole; the previous site is still served (see " +
                 constants::DirLogs + constants::LogFile + ")");
    else say(1, rebuiltLine(outcome, took, changes.paths, wasFirst, counts));
  }
  if (onRebuilt) {
    report.changed = changes.paths;
    onRebuilt(report);
  }
  if (wasFirst) firstBuilt.set_value();
}

}  // namespace

util::Status ReloadSettings(const std::string& path, std::vector<std::string>& restart) {
  // The settings the running process has acted on already (the server's
  // address and folder, the watched folders, the log, the rebuilds' kind)
  // are those of effect Restart in settings.def.
  constants::Saved before = constants::Save();
  constants::ResetToDefaults();
  if (util::Status err = configLoader::Load(path); !err.ok()) {
    constants::Restore(before);
    return err;
  }
  for (std::string& key : constants::KeepForRestart(before)) restart.push_back(std::move(key));
  return {};
}

int Command() {
  // A refused output folder would be served as it is: the workspace, its
  // sources or the whole disk.
  if (std::string why = compiler::UnsafeDistReason(); !why.empty()) {
    logger::Error(compiler::RefusedDistMessage(why));
    say(2, compiler::RefusedDistMessage(why));
    return 1;
  }
  const constants::Features features = configLoader::ResolveFeatures();
  const bool watchSection = features.WatchSection;
  if (watchSection && !util::ValidPort(constants::Port)) {
    say(2, "Unable to start web server: port_number " + util::Quote(constants::Port) + " is not a number from 1 to 65535");
    return 1;
  }
  // The server lives as long as the command, which runs until the process is
  // interrupted unless it cannot start; the watcher tells it of every
  // rebuild, so that open pages can reload. Only the rebuilds change the
  // output, and they say so, so the server may hold the files it served.
  server::Site site = server::SiteFromSettings(features);
  site.cacheFiles = true;
  // A preview stays in itself: what the server sends links to it rather than
  // to the public address, which the output folder keeps for publishing.
  std::string base;
  if (unsigned long port = 0; watchSection && util::PortDigits(constants::Port, port)) {
    base = serverBase(features.WatchHost, static_cast<int>(port));
    site.previewBase = base;
    site.publicBase = std::make_shared<server::PublicBase>(publicUrl());
  }
  std::shared_ptr<server::PublicBase> publicBase = site.publicBase;
  auto owned = std::make_unique<server::Server>(std::move(site));
  server::Server* srv = owned.get();
  util::Status listenErr = server::Open(*srv, features.WatchHost);
  if (!listenErr.ok() && watchSection) {
    say(2, listenErr.Text());
    return 1;
  }

  auto loop = std::make_shared<Loop>(features);
  loop->watchSection = watchSection;
  loop->first = watchSection;
  loop->serverBase = base;
  loop->publicBase = publicBase;
  urlFromServer(base);
  loop->onChanging = [srv] { srv->SiteChanging(); };
  loop->onRebuilt = [srv](const RebuildReport& r) { srv->NotifyRebuild(r.changed, r.messages); };
  std::shared_future<void> firstBuilt = loop->firstBuilt.get_future().share();
  loop->rebuilder.RemoveLeftovers();
  WatchOptions opts;
  opts.skipEditorFiles = features.WatchIncremental || watchSection;
  opts.sayLimit = features.SiteSection || watchSection;
  opts.quiet = std::chrono::milliseconds(features.WatchQuietMs);
  if (watchSection) opts.files = {kConfigFile};
  std::unique_ptr<Watcher> w;
  if (util::Status err = Arm([loop](const Changes& c) { loop->run(c); }, w, opts); !err.ok()) {
    logger::ErrorErr("Watch Error: ", err);
    if (!watchSection) return 0;
    say(2, "Watch Error: " + err.Text());
    return 1;
  }
  logger::Infof("Watching for changes...");

  bool waitForFirst = false;
  if (watchSection) {
    // With no site yet there is nothing to serve: requests wait in the
    // listening queue until the first build is in.
    waitForFirst = !HasEntries(constants::DirDist);
    const std::string& host = features.WatchHost;
    std::string port = std::to_string(srv->Port());
    bool everywhere = host.empty() || host == "0.0.0.0" || host == "::";
    say(1, "Serving " + util::QuoteControl(constants::DirDist) + " at " + serverBase(host, srv->Port()));
    if (everywhere) {
      std::string lan = networkAddress();
      if (!lan.empty()) say(1, "Also on the network at http://" + lan + ":" + port + "/");
    }
    say(1, "Watching " + util::QuoteControl(constants::DirPages) + ", " + util::QuoteControl(constants::DirTemplates) + ", " +
               util::QuoteControl(constants::DirWidgets) + ", " + util::QuoteControl(constants::DirInclude) + " \xE2\x80\x94 press Ctrl+C to stop");
    // Only now: the first rebuild may reload the settings read above.
    w->RebuildNow();
  }
  if (listenErr.ok()) {
    try {
      std::thread([srv, firstBuilt, waitForFirst] {
        if (waitForFirst) firstBuilt.wait();
        if (util::Status err = srv->Serve(); !err.ok()) logger::ErrorErr("Web server stopped: ", err);
      }).detach();
    } catch (const std::system_error& e) {
      logger::Errorf("Unable to start web server: %v", e.what());
    }
  }
  // From here on the notifier's thread and the debouncer do the work; w is
  // never closed, as the command runs until it is interrupted.
  for (;;) ::pause();
}

}  // namespace watcher
