#include "util/thread_pool.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace util {

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (count_ <= 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ <= 0; });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

WorkerPool& WorkerPool::Process() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

void WorkerPool::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing is left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    ++busy_;
    lock.unlock();
    task();
    lock.lock();
    --busy_;
  }
}

int WorkerPool::Run(int n, const std::function<void()>& task, Error& err) {
  if (n <= 0) return 0;
  std::unique_lock lock(mu_);
  // std::thread reports a thread the system cannot start by throwing; the
  // threads started so far do the work.
  try {
    // The threads busy, and those about to be, run other tasks.
    size_t wanted = static_cast<size_t>(busy_) + tasks_.size() + static_cast<size_t>(n);
    while (threads_.size() < wanted) threads_.emplace_back([this] { loop(); });
  } catch (const std::system_error& e) {
    err = Error(e.code().message());
  } catch (const std::exception& e) {
    err = Error(e.what());
  }
  size_t free = threads_.size() - std::min(threads_.size(), static_cast<size_t>(busy_) + tasks_.size());
  int k = static_cast<int>(std::min(free, static_cast<size_t>(n)));
  for (int i = 0; i < k; ++i) tasks_.push_back(task);
  lock.unlock();
  if (k == 1) cv_.notify_one();
  else cv_.notify_all();
  return k;
}

int WorkerPool::RunAndWait(int n, const std::function<void()>& task) {
  WaitGroup wg;
  int helpers = 0;
  if (n > 1) {
    // Counted before any helper can start and count itself down.
    wg.Add(n - 1);
    Error ignored;  // fewer helpers only make the work slower
    helpers = Run(n - 1, [&] {
      task();
      wg.Done();
    }, ignored);
    wg.Add(helpers - (n - 1));
  }
  task();
  wg.Wait();
  return helpers + 1;
}

}  // namespace util
