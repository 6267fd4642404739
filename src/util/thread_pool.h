#pragma once
// Threads for work that is shared out: a bounded queue between a producer and
// its takers, a counter to wait on, and a pool of threads that lives as long
// as the process so that a rebuild starts no thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "util/result.h"

namespace util {

// A queue between one producer and its takers. It holds at most capacity
// items: the producer waits when it is full. A taker is woken only when it
// waits for an item and the producer only when it waits for room: one wake-up
// per item at most.
template <class T>
class JobQueue {
 public:
  // onTake, when set, runs on every item as it is taken, under the queue's
  // lock: what it does for one item is done before anything for a later one.
  explicit JobQueue(size_t capacity, std::function<void(T&)> onTake = {})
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
      producerWaiting_ = true;
      toProducer_.wait(lock, [&] { return q_.size() < cap_ || closed_; });
      producerWaiting_ = false;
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
    bool wake = producerWaiting_;
    lock.unlock();
    if (wake) toProducer_.notify_one();
    return item;
  }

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
  bool producerWaiting_ = false;
  bool closed_ = false;
  std::function<void(T&)> direct_;
};

// A counter to wait on until it is back at 0.
class WaitGroup {
 public:
  void Add(int n);
  void Done();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Threads that live as long as their pool and run tasks. The pool grows to
// the largest number of threads asked for at once and never shrinks.
class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops every thread once its task is done, and joins it.
  ~WorkerPool();

  // Hands task to n threads, starting those that are missing. Returns how
  // many were handed it; when fewer than n, err says why the next thread
  // could not be started.
  int Run(int n, const std::function<void()>& task, Status& err);

  // Runs task on a thread of its own, which later calls of Run leave to it
  // for as long as the task lasts (a task that waits for work handed out to
  // other threads). False when no thread could be started (err says why).
  bool RunApart(const std::function<void()>& task, Status& err);

  // Runs task on n threads at once, this one being one of them, and returns
  // when every run has ended. Returns how many ran it (at least 1).
  int RunAndWait(int n, const std::function<void()>& task);

  // The process's pool. It is never destroyed: exiting never waits for work
  // under way on another thread.
  static WorkerPool& Process();

 private:
  void loop();
  // Starts threads until there are wanted, under mu_; err says why not.
  void grow(size_t wanted, Status& err);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t apart_ = 0;  // tasks run apart, counted from the call until they end
  bool stop_ = false;
};

}  // namespace util
