#pragma once
// The change watcher: rebuilds the site half a second after the last change in
// the source folders. A Watcher listens to a Notifier on a thread of its own;
// every counted change restarts a one-shot timer, whose firing runs onChange on
// a thread of the timer's own. Rebuilds never overlap: one that falls due while
// another runs starts when that one ends, and any number of firings during a
// run give exactly one more run.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/error.h"
#include "watcher/notifier.h"

namespace watcher {

// A one-shot timer that runs its action once, on a thread of its own, after
// the delay unless it is stopped first.
class Timer {
 public:
  static std::shared_ptr<Timer> AfterFunc(std::chrono::milliseconds delay, std::function<void()> action);
  // True when this stopped the timer before it fired. A timer that has fired
  // is not affected, and its action runs to its end.
  bool Stop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool fired_ = false;
};

// Runs onChange for the timer firings, one run at a time.
class RebuildGate {
 public:
  explicit RebuildGate(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
  // Runs onChange now, or once more after the run in progress ends.
  void Fire();
  // Lets no new run start and waits for the one in progress.
  void Shut();

 private:
  std::function<void()> onChange_;
  std::mutex mu_;
  std::condition_variable idle_;
  bool running_ = false;
  bool pending_ = false;
  bool shut_ = false;
};

// What the listening task does with one event.
struct Reaction {
  bool rebuild = false;         // create, write, remove or rename: restart the quiet period
  bool watchNewFolder = false;  // something appeared: if it is a folder, watch it and its subfolders
};
Reaction handleEvent(const Event& ev);

class Watcher {
 public:
  std::vector<std::string> paths;
  std::chrono::milliseconds delay{0};
  std::function<void()> onChange;
  std::unique_ptr<Notifier> watcher;
  std::shared_ptr<Timer> debounceTimer;

  ~Watcher();
  // Closes the notifier, which ends the listening task, stops the armed timer
  // and waits for a rebuild in progress; returns the notifier's error.
  util::Error Close();

 private:
  friend std::pair<std::unique_ptr<Watcher>, util::Error> New(std::vector<std::string>,
                                                              std::chrono::milliseconds, std::function<void()>);
  Watcher() = default;
  void listen();
  void resetDebounce();
  // Adds one folder; the watch limit is logged once, other failures returned.
  util::Error add(const std::string& dir, const char* logPrefix);
  // Watches a folder that appeared after the start, with its subfolders.
  void watchNewFolder(const std::string& path);

  std::shared_ptr<RebuildGate> gate_;
  std::thread listener_;
  // Paths of the counted events since the last rebuild took them.
  std::mutex changedMu_;
  std::vector<std::string> changed_;

 public:
  // Takes the paths changed since the previous call, each once.
  std::vector<std::string> TakeChanged();

 private:
  bool limitLogged_ = false;
  bool closed_ = false;
};

// Makes a Watcher for the folders paths and starts its listening task; or the
// error of creating the notifier or of adding a folder, and no watcher. A
// folder left out on the kernel's watch limit is logged, not returned.
std::pair<std::unique_ptr<Watcher>, util::Error> New(std::vector<std::string> paths, std::chrono::milliseconds delay,
                                                     std::function<void()> onChange);

// Every folder below the roots, the roots included, in walk order and without
// duplicates; each path that cannot be reached is logged as a warning.
std::vector<std::string> getAllDirs(const std::vector<std::string>& roots);

// What one rebuild was for and what it logged.
struct RebuildReport {
  std::vector<std::string> changed;   // source paths changed since the previous rebuild
  std::vector<std::string> messages;  // lines the rebuild logged at warning level and above
};

// Sets up watching of the source folders and blocks for good; returns only
// when the notifier cannot be set up. onRebuilt, when given, hears of each
// rebuild once it has ended.
void Watch(std::function<void(const RebuildReport&)> onRebuilt = nullptr);

}  // namespace watcher
