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
  tasks_.Close();
  for (std::thread& t : threads_) t.join();
}

WorkerPool& WorkerPool::Process() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

void WorkerPool::loop() {
  // Until the pool stops and nothing is left to run.
  while (std::optional<std::function<void()>> task = tasks_.Take()) (*task)();
}

void WorkerPool::grow(size_t wanted, Status& err) {
  // std::thread reports a thread the system cannot start by throwing; the
  // threads started so far do the work.
  try {
    while (threads_.size() < wanted) threads_.emplace_back([this] { loop(); });
  } catch (const std::system_error& e) {
    err = Status(e.code().message());
  } catch (const std::exception& e) {
    err = Status(e.what());
  }
}

int WorkerPool::Run(int n, const std::function<void()>& task, Status& err) {
  if (n <= 0) return 0;
  std::unique_lock lock(mu_);
  // The threads held by tasks run apart are not handed this one.
  grow(apart_ + static_cast<size_t>(n), err);
  size_t free = threads_.size() > apart_ ? threads_.size() - apart_ : 0;
  int k = static_cast<int>(std::min(free, static_cast<size_t>(n)));
  for (int i = 0; i < k; ++i) tasks_.Push(task);
  return k;
}

bool WorkerPool::RunApart(const std::function<void()>& task, Status& err) {
  std::unique_lock lock(mu_);
  grow(apart_ + 1, err);
  if (threads_.size() < apart_ + 1) return false;
  ++apart_;
  tasks_.Push([this, task] {
    task();
    std::lock_guard done(mu_);
    --apart_;
  });
  return true;
}

int WorkerPool::RunAndWait(int n, const std::function<void()>& task) {
  WaitGroup wg;
  int helpers = 0;
  if (n > 1) {
    // Counted before any helper can start and count itself down.
    wg.Add(n - 1);
    Status ignored;  // fewer helpers only make the work slower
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
