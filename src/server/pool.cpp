#include "server/pool.h"

#include <utility>

namespace server {

ElasticPool::ElasticPool(size_t maxThreads, std::chrono::milliseconds idleExit)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), idleExit_(idleExit) {}

ElasticPool::~ElasticPool() { shutdown(); }

void ElasticPool::enqueue(std::function<void()> fn) {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(fn));
    ended = takeFinishedLocked();
    // Each idle worker will take one queued task; a task beyond them would
    // wait on a busy worker, which may be parked on an idle connection.
    if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
      threads_.emplace_back();
      Slot slot = std::prev(threads_.end());
      *slot = std::thread([this, slot] { work(slot); });
    } else {
      cv_.notify_one();
    }
  }
  for (std::thread& t : ended) t.join();
}

void ElasticPool::shutdown() {
  std::list<std::thread> all;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = true;
    finished_.clear();
    all.swap(threads_);
  }
  cv_.notify_all();
  for (std::thread& t : all) {
    if (t.joinable()) t.join();
  }
}

size_t ElasticPool::Threads() {
  std::lock_guard<std::mutex> lk(mu_);
  return threads_.size() - finished_.size();
}

void ElasticPool::work(Slot self) {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) return;
      ++idle_;
      bool woken = cv_.wait_for(lk, idleExit_, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woken) {
        // Idle too long: hand the thread to the next enqueue for joining.
        finished_.push_back(self);
        return;
      }
      continue;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    job();
    job = nullptr;
    lk.lock();
  }
}

std::vector<std::thread> ElasticPool::takeFinishedLocked() {
  std::vector<std::thread> out;
  out.reserve(finished_.size());
  for (Slot s : finished_) {
    out.push_back(std::move(*s));
    threads_.erase(s);
  }
  finished_.clear();
  return out;
}

}  // namespace server
