#pragma once
// Threads for work that is shared out: a counter to wait on, and a pool of
// threads that lives as long as the process so that a rebuild starts no
// thread. Its tasks wait in the one queue between threads (bounded_queue.h);
// a range of work is shared out on it by ParallelFor (parallel_for.h).

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "util/bounded_queue.h"
#include "util/result.h"

namespace util {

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

  std::mutex mu_;  // guards threads_ and apart_
  // Never full: a thread is started for every task handed out, so none waits
  // long, and Run never waits for room.
  BoundedQueue<std::function<void()>> tasks_{std::numeric_limits<size_t>::max()};
  std::vector<std::thread> threads_;
  size_t apart_ = 0;  // tasks run apart, counted from the call until they end
};

}  // namespace util
