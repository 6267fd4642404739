#pragma once
// The quiet period of watch: the clock it goes by and the one thread that
// owns it and runs each rebuild.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "util/result.h"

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
// delay after it, but never past maxWait after the first change of the batch,
// so that a stream of changes that never pauses is still rebuilt. When the
// deadline passes the thread runs action with the changes gathered since the
// previous run. Notifies during a run give exactly one more run after it, once
// its own quiet period has passed.
class Debouncer {
 public:
  using Action = std::function<void(const Changes&)>;
  static constexpr std::chrono::milliseconds kMaxWait{2000};
  Debouncer(std::chrono::milliseconds delay, Action action, Clock& clock,
            std::chrono::milliseconds maxWait = kMaxWait);
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Starts the thread; the error when the system refuses one.
  util::Status Start();
  // A change at path; an empty path stands for changes that were not reported.
  void Notify(const std::string& path);
  // Runs action as soon as the run under way, if any, has ended, with the
  // changes gathered so far (none: an empty list).
  void RunNow();
  // Ends the thread after the run under way, if any; changes still waiting
  // for their quiet period are dropped.
  void Stop();

 private:
  void loop();

  const std::chrono::milliseconds delay_;
  const std::chrono::milliseconds maxWait_;
  const Action action_;
  Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_set<std::string> paths_;
  bool overflow_ = false;
  bool pending_ = false;
  bool stop_ = false;
  Clock::TimePoint deadline_{};
  Clock::TimePoint latest_{};  // the latest a pending batch may wait until
  std::thread thread_;
};

}  // namespace watcher
