#pragma once
// A range of work shared out to the process's pool of threads.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <type_traits>
#include <variant>

#include "util/thread_pool.h"

namespace util {

// How ParallelFor shares out a range.
struct ForShare {
  int threads = 1;   // the most threads at work at once, the calling one among them
  size_t chunk = 1;  // the indices a thread takes at a time
};

// Calls body once for every index of [0, n), on at most share.threads threads
// of WorkerPool::Process() at once, the calling thread being one of them, and
// returns once every call has returned. A thread takes the next share.chunk
// indices that no other has taken and works through them in ascending order;
// on one thread that is the order of the range, on the calling thread.
//
// body is called as body(i) or as body(i, local), where local is a Local made
// once per thread at work, for what one thread reuses from index to index (a
// read buffer, a cache of folders). A body that returns a bool stops the loop
// by returning false: a thread that has seen it begins no further index, the
// calls under way on other threads end, and ParallelFor returns false. It
// returns true when every index was called.
template <class Local = std::monostate, class Body>
bool ParallelFor(size_t n, ForShare share, Body&& body) {
  if (n == 0) return true;
  const size_t chunk = std::max<size_t>(share.chunk, 1);
  const size_t chunks = n / chunk + (n % chunk != 0);
  const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(share.threads, 1)), chunks));
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  auto work = [&] {
    Local local{};
    for (size_t from; (from = next.fetch_add(chunk, std::memory_order_relaxed)) < n;) {
      const size_t to = std::min(n, from + chunk);
      for (size_t i = from; i < to; ++i) {
        if (stopped.load(std::memory_order_relaxed)) return;
        if constexpr (std::is_invocable_v<Body&, size_t, Local&>) {
          using R = std::invoke_result_t<Body&, size_t, Local&>;
          if constexpr (std::is_same_v<R, bool>) {
            if (!body(i, local)) return stopped.store(true, std::memory_order_relaxed);
          } else {
            body(i, local);
          }
        } else {
          using R = std::invoke_result_t<Body&, size_t>;
          if constexpr (std::is_same_v<R, bool>) {
            if (!body(i)) return stopped.store(true, std::memory_order_relaxed);
          } else {
            body(i);
          }
        }
      }
    }
  };
  if (threads == 1) work();
  else WorkerPool::Process().RunAndWait(threads, work);
  return !stopped.load(std::memory_order_relaxed);
}

}  // namespace util
