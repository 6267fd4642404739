#pragma once
// The change watcher: rebuilds the site half a second after the last change in
// the source folders. A Watcher listens to a Notifier on a thread of its own
// and hands every counted change to one debouncer thread, which owns the quiet
// period and runs the rebuild itself when it passes. Rebuilds never overlap:
// changes that arrive during one give exactly one more after it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "util/error.h"
#include "watcher/notifier.h"

namespace watcher {

// The time the debouncer goes by; tests pass one they move by hand.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Waits on cv (lock held) until it is notified or the clock may have passed
  // deadline; the caller looks at Now() again either way, so a clock that
  // cannot tell may return early.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) = 0;
};

// The steady clock of the machine.
Clock& SteadyClock();

// What changed since the previous rebuild.
struct Changes {
  std::vector<std::string> paths;  // source paths, sorted, each once
  bool overflow = false;           // some changes were not reported: account for everything
};

// One thread that owns the quiet period: every Notify moves the deadline to
// delay after it, and when the deadline passes the thread runs action with the
// changes gathered since the previous run. Notifies during a run give exactly
// one more run after it, once its own quiet period has passed.
class Debouncer {
 public:
  using Action = std::function<void(const Changes&)>;
  Debouncer(std::chrono::milliseconds delay, Action action, Clock& clock);
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Starts the thread; the error when the system refuses one.
  util::Error Start();
  // A change at path; an empty path stands for changes that were not reported.
  void Notify(const std::string& path);
  // Ends the thread after the run under way, if any; changes still waiting
  // for their quiet period are dropped.
  void Stop();

 private:
  void loop();

  const std::chrono::milliseconds delay_;
  const Action action_;
  Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_set<std::string> paths_;
  bool overflow_ = false;
  bool pending_ = false;
  bool stop_ = false;
  Clock::TimePoint deadline_{};
  std::thread thread_;
};

// Whether an event counts: any of create, write, remove or rename; and whether
// it may have brought a folder that must be watched too.
struct Reaction {
  bool rebuild = false;         // create, write, remove or rename
  bool watchNewFolder = false;  // created: if it is a folder, watch it and its subfolders
};
Reaction handleEvent(const Event& ev);

// Editors' scratch files (vim's 4913, .swp and .swx, backups ending in "~",
// .bck and .tmp files, JetBrains' ___jb_tmp___ and ___jb_old___, emacs' .#name
// and #name#), known by the last part of path.
bool IsEditorTempFile(const std::string& path);

struct WatchOptions {
  Clock* clock = nullptr;         // the steady clock when null
  bool skipEditorFiles = false;  // changes to editors' scratch files never rebuild
};

class Watcher {
 public:
  ~Watcher();
  // Closes the notifier, which ends the listening task, and stops the
  // debouncer after a rebuild in progress; returns the notifier's error.
  util::Error Close();

 private:
  friend util::Error New(std::vector<std::string> paths, std::chrono::milliseconds delay,
                         std::function<void(const Changes&)> onChange, std::unique_ptr<Watcher>& out,
                         const WatchOptions& opts);
  Watcher() = default;
  void listen();
  // Adds one folder; the watch limit is logged once, other failures returned.
  util::Error add(const std::string& dir, const char* logPrefix);
  // Watches a folder that appeared after the start, with its subfolders.
  void watchNewFolder(const std::string& path);

  std::vector<std::string> paths_;
  bool skipEditorFiles_ = false;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<Debouncer> debouncer_;
  std::thread listener_;
  bool limitLogged_ = false;
  bool closed_ = false;
};

// Makes a Watcher for the folders paths into out and starts its listening and
// debouncing tasks; or the error of creating the notifier, of adding a folder
// or of starting a thread, and out stays empty. A folder left out on the
// kernel's watch limit is logged, not returned.
util::Error New(std::vector<std::string> paths, std::chrono::milliseconds delay,
                std::function<void(const Changes&)> onChange, std::unique_ptr<Watcher>& out,
                const WatchOptions& opts = {});

// Every folder below the roots, the roots included, in walk order and without
// duplicates; each path that cannot be reached is logged as a warning.
std::vector<std::string> getAllDirs(const std::vector<std::string>& roots);

// What one rebuild of `watch` saw and said.
struct RebuildReport {
  std::vector<std::string> changed;   // source paths changed since the previous rebuild
  std::vector<std::string> messages;  // lines the rebuild logged at warning level and above
};

// Sets up watching of the source folders and blocks for good; returns only
// when the watcher cannot be set up. onRebuilt, when set, is called after each
// rebuild.
void Watch(std::function<void(const RebuildReport&)> onRebuilt = nullptr);

}  // namespace watcher
