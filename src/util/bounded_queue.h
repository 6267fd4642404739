#pragma once
// The one queue between threads: bounded, closable, one wake-up per item.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace util {

// A queue between producers and takers. It holds at most capacity items: a
// producer waits while it is full. A taker is woken only when it waits for an
// item and a producer only when it waits for room: one wake-up per item at
// most.
template <class T>
class BoundedQueue {
 public:
  // onTake, when set, runs on every item as it is taken, under the queue's
  // lock: what it does for one item is done before anything for a later one.
  explicit BoundedQueue(size_t capacity, std::function<void(T&)> onTake = {})
      : cap_(capacity < 1 ? 1 : capacity), onTake_(std::move(onTake)) {}

  // Queues item, waiting while the queue is full; false when it was closed.
  // With a direct consumer set, runs it on item instead.
  bool Push(T item) {
    if (direct_) {
      direct_(item);
      return true;
    }
    std::unique_lock lock(mu_);
    if (q_.size() >= cap_ && !closed_) {
      ++producersWaiting_;
      toProducer_.wait(lock, [&] { return q_.size() < cap_ || closed_; });
      --producersWaiting_;
    }
    if (closed_) return false;
    q_.push_back(std::move(item));
    bool wake = waiting_.load(std::memory_order_relaxed) > 0;
    lock.unlock();
    // Wakes happen outside the lock, so the woken thread does not block on it.
    if (wake) toTakers_.notify_one();
    return true;
  }

  // The next item, once onTake has run on it; nothing once the queue is
  // closed and empty.
  std::optional<T> Take() {
    std::unique_lock lock(mu_);
    if (q_.empty() && !closed_) {
      waiting_.fetch_add(1, std::memory_order_relaxed);
      toTakers_.wait(lock, [&] { return !q_.empty() || closed_; });
      waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (q_.empty()) return std::nullopt;
    std::optional<T> item(std::move(q_.front()));
    q_.pop_front();
    if (onTake_) onTake_(*item);
    bool wake = producersWaiting_ > 0;
    lock.unlock();
    if (wake) toProducer_.notify_one();
    return item;
  }

  // Refuses every later Push and wakes every thread that waits; what was
  // queued before is still taken.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    toTakers_.notify_all();
    toProducer_.notify_all();
  }

  size_t Capacity() const { return cap_; }

  // True while a taker waits: the producer then hands out what it has
  // instead of filling a larger item.
  bool Hungry() const { return waiting_.load(std::memory_order_relaxed) > 0; }

  // Makes Push hand each item to consume at once, on the pushing thread: the
  // last resort when no taker thread could be started.
  void SetDirect(std::function<void(T&)> consume) { direct_ = std::move(consume); }

 private:
  std::mutex mu_;
  std::condition_variable toTakers_;    // an item was queued, or the queue closed
  std::condition_variable toProducer_;  // room was made
  std::deque<T> q_;
  size_t cap_;
  std::function<void(T&)> onTake_;
  std::atomic<int> waiting_{0};  // takers waiting in Take
  int producersWaiting_ = 0;
  bool closed_ = false;
  std::function<void(T&)> direct_;
};

}  // namespace util
