/*
 * Gathers changes reported from other threads into one batch and runs the action on it from a
 * single thread. Notify and RunNow only record state under mu_ and wake loop, which checks stop,
 * pending and deadline again after each wake. No batch runs before Start.
 */
#include "watcher/debouncer.h"

#include <algorithm>
#include <system_error>

namespace watcher {

namespace {

class Steady : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

Clock& SteadyClock() {
  static Steady clock;
  return clock;
}

Debouncer::Debouncer(std::chrono::milliseconds delay, Action action, Clock& clock, std::chrono::milliseconds maxWait)
    : delay_(delay), maxWait_(std::max(delay, maxWait)), action_(std::move(action)), clock_(clock) {}

Debouncer::~Debouncer() { Stop(); }

util::Status Debouncer::Start() {
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error& e) {
    return util::Status(std::string("start the debouncer's thread: ") + e.what());
  }
  return {};
}

void Debouncer::Notify(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    if (path.empty()) overflow_ = true;
    else paths_.insert(path);
    Clock::TimePoint now = clock_.Now();
    // Only a batch's first change sets the cap. With a delay of 100 ms and a cap of 2000, a change
    // at 1950 gives min(2050, 2000), so the run is due at 2000.
    if (!pending_) latest_ = now + maxWait_;
    pending_ = true;
    deadline_ = std::min(now + delay_, latest_);
  }
  cv_.notify_one();
}

void Debouncer::RunNow() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
    deadline_ = latest_ = clock_.Now();
  }
  cv_.notify_one();
}

void Debouncer::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  // An action calling Stop is on this very thread, and a join would wait for itself; loop sees
  // stop_ once the action returns.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Debouncer::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stop_) return;
    if (!pending_) {
      cv_.wait(lock);
      continue;
    }
    if (clock_.Now() < deadline_) {
      clock_.WaitUntil(cv_, lock, deadline_);
      continue;
    }
    Changes changes;
    changes.paths.assign(paths_.begin(), paths_.end());
    std::sort(changes.paths.begin(), changes.paths.end());
    changes.overflow = overflow_;
    paths_ = {};
    overflow_ = false;
    pending_ = false;
    // Unlocked during the action, so that Notify can gather the next batch meanwhile.
    lock.unlock();
    action_(changes);
    lock.lock();
  }
}

}  // namespace watcher
