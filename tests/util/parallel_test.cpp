// The concurrency kit: ParallelFor calls every index once, in order on one
// thread, with a local per thread, and stops early when asked; the bounded
// queue blocks a producer while full, hands every item out once, and wakes
// every waiter when closed.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "util/bounded_queue.h"
#include "util/parallel_for.h"

namespace {

using namespace std::chrono_literals;

TEST(ParallelFor, CallsEveryIndexExactlyOnce) {
  struct Case {
    size_t n;
    int threads;
    size_t chunk;
  };
  const Case cases[] = {{0, 4, 1},   {1, 4, 1},    {7, 1, 3},      {1000, 4, 1},
                        {1000, 4, 7}, {1000, 64, 1}, {10007, 6, 64}, {5, 8, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " on " + std::to_string(c.threads) + " by " + std::to_string(c.chunk));
    std::vector<std::atomic<int>> calls(c.n);
    EXPECT_TRUE(util::ParallelFor(c.n, {.threads = c.threads, .chunk = c.chunk}, [&](size_t i) { ++calls[i]; }));
    for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(calls[i].load(), 1) << "index " << i;
  }
}

TEST(ParallelFor, OneThreadIsTheCallerInOrderAndEachThreadAscends) {
  std::vector<size_t> seen;
  std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  util::ParallelFor(500, {.threads = 1, .chunk = 7}, [&](size_t i) {
    seen.push_back(i);
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  });
  EXPECT_FALSE(elsewhere);
  ASSERT_EQ(seen.size(), 500u);
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);

  // Each thread's local sees its indices in ascending order, and the locals
  // together see every index: one local per thread, none shared.
  std::mutex mu;
  std::vector<std::vector<size_t>> perThread;
  struct Collect {
    std::vector<size_t> got;
    std::mutex* mu = nullptr;
    std::vector<std::vector<size_t>>* out = nullptr;
    ~Collect() {
      if (out) {
        std::lock_guard lock(*mu);
        out->push_back(std::move(got));
      }
    }
  };
  util::ParallelFor<Collect>(20000, {.threads = 6, .chunk = 5}, [&](size_t i, Collect& local) {
    local.mu = &mu;
    local.out = &perThread;
    local.got.push_back(i);
  });
  std::set<size_t> all;
  for (const std::vector<size_t>& got : perThread) {
    for (size_t k = 1; k < got.size(); ++k) ASSERT_LT(got[k - 1], got[k]);
    all.insert(got.begin(), got.end());
  }
  EXPECT_LE(perThread.size(), 6u);
  EXPECT_EQ(all.size(), 20000u);
}

TEST(ParallelFor, StopsEarlyWhenTheBodySaysFalse) {
  // On one thread nothing after the failing index is called.
  std::vector<size_t> seen;
  EXPECT_FALSE(util::ParallelFor(100, {.threads = 1, .chunk = 8}, [&](size_t i) {
    seen.push_back(i);
    return i != 41;
  }));
  ASSERT_EQ(seen.size(), 42u);
  EXPECT_EQ(seen.back(), 41u);

  // On several, the others stop soon after: far from every index is called.
  constexpr size_t kN = 1'000'000;
  std::atomic<size_t> calls{0};
  std::atomic<bool> failed{false};
  EXPECT_FALSE(util::ParallelFor<std::monostate>(kN, {.threads = 4}, [&](size_t i, std::monostate&) {
    ++calls;
    auto until = std::chrono::steady_clock::now() + 2us;
    while (std::chrono::steady_clock::now() < until) {
    }
    if (i == 100) {
      failed = true;
      return false;
    }
    return true;
  }));
  EXPECT_TRUE(failed.load());
  EXPECT_LT(calls.load(), kN / 2);

  // A body that never says false runs to the end.
  EXPECT_TRUE(util::ParallelFor(1000, {.threads = 4}, [](size_t) { return true; }));
}

TEST(BoundedQueue, PushWaitsWhileFullAndTakeInOrder) {
  util::BoundedQueue<int> q(2);
  EXPECT_EQ(q.Capacity(), 2u);
  ASSERT_TRUE(q.Push(1));
  ASSERT_TRUE(q.Push(2));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    EXPECT_TRUE(q.Push(3));
    pushed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(pushed.load()) << "a push into a full queue did not wait";
  EXPECT_EQ(q.Take(), std::optional<int>(1));
  producer.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_EQ(q.Take(), std::optional<int>(2));
  EXPECT_EQ(q.Take(), std::optional<int>(3));
}

TEST(BoundedQueue, CloseWakesEveryWaiterAndKeepsWhatWasQueued) {
  // Takers waiting on an empty queue get nothing.
  {
    util::BoundedQueue<int> q(4);
    std::vector<std::thread> takers;
    std::atomic<int> nothing{0};
    for (int t = 0; t < 3; ++t)
      takers.emplace_back([&] {
        if (!q.Take()) ++nothing;
      });
    while (!q.Hungry()) std::this_thread::yield();
    q.Close();
    for (std::thread& t : takers) t.join();
    EXPECT_EQ(nothing.load(), 3);
  }
  // Producers waiting on a full queue are refused; what was queued is taken.
  {
    util::BoundedQueue<int> q(1);
    ASSERT_TRUE(q.Push(7));
    std::vector<std::thread> producers;
    std::atomic<int> refused{0};
    for (int t = 0; t < 3; ++t)
      producers.emplace_back([&] {
        if (!q.Push(8)) ++refused;
      });
    std::this_thread::sleep_for(50ms);
    q.Close();
    for (std::thread& t : producers) t.join();
    EXPECT_EQ(refused.load(), 3);
    EXPECT_FALSE(q.Push(9));
    EXPECT_EQ(q.Take(), std::optional<int>(7));
    EXPECT_EQ(q.Take(), std::nullopt);
  }
}

TEST(BoundedQueue, ManyProducersAndTakersHandEveryItemOnce) {
  // A queue of one forces every producer to wait for room in turn: one woken
  // for every item taken, or some would wait for ever.
  constexpr int kProducers = 4, kTakers = 3, kEach = 2000;
  util::BoundedQueue<int> q(1);
  std::vector<std::atomic<int>> got(kProducers * kEach);
  std::vector<std::thread> takers, producers;
  for (int t = 0; t < kTakers; ++t)
    takers.emplace_back([&] {
      while (std::optional<int> v = q.Take()) ++got[*v];
    });
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(q.Push(p * kEach + i));
    });
  for (std::thread& t : producers) t.join();
  q.Close();
  for (std::thread& t : takers) t.join();
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].load(), 1) << "item " << i;
}

}  // namespace
