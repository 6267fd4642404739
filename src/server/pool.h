#pragma once
// The server's connection tasks. The HTTP library keeps a connection on one
// thread for as long as the client keeps it alive, so a fixed pool is starved
// by a browser's idle keep-alive connections. This pool grows instead: a task
// that finds no idle worker gets a new thread, up to a ceiling, and workers
// that stay idle for a while end.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

class ElasticPool : public httplib::TaskQueue {
 public:
  // At most maxThreads run at once; beyond that tasks wait for a free worker.
  // A worker idle for idleExit ends.
  ElasticPool(size_t maxThreads, std::chrono::milliseconds idleExit);
  ~ElasticPool() override;

  void enqueue(std::function<void()> fn) override;
  // Runs the tasks already queued, then joins every worker.
  void shutdown() override;

  // Workers alive now, for tests.
  size_t Threads();

 private:
  using Slot = std::list<std::thread>::iterator;
  void work(Slot self);
  // Takes the threads of workers that ended out of the list, for joining.
  std::vector<std::thread> takeFinishedLocked();

  const size_t maxThreads_;
  const std::chrono::milliseconds idleExit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::vector<Slot> finished_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace server
