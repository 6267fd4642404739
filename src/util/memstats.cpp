#include "util/memstats.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Under AddressSanitizer the sanitizer's own operator new stays in place so that
// it can check every allocation; the total then comes from the C heap figures.
#if defined(__SANITIZE_ADDRESS__)
#define TAMBLO_COUNT_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMBLO_COUNT_NEW 0
#endif
#endif
#ifndef TAMBLO_COUNT_NEW
#define TAMBLO_COUNT_NEW 1
#endif

namespace {
// Running total of bytes handed out by operator new once CountAllocations
// asked for it. Counting here is the only way to know the bytes allocated
// since start: the C heap keeps no such figure. Every thread adding to one
// counter costs each allocation a contended cache line, so a build that
// does not report it never touches it: the flag is only ever read.
std::atomic<uint64_t> totalAllocated{0};
std::atomic<bool> counting{false};

[[maybe_unused]] void* allocate(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) totalAllocated.fetch_add(n, std::memory_order_relaxed);
  if (n == 0) n = 1;
  for (;;) {
    if (void* p = std::malloc(n)) return p;
    std::new_handler h = std::get_new_handler();
    if (!h) throw std::bad_alloc();
    h();
  }
}
}  // namespace

#if TAMBLO_COUNT_NEW
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace util {

void CountAllocations() { counting.store(true, std::memory_order_relaxed); }

MemStats ReadMemStats() {
  struct mallinfo2 mi = mallinfo2();
  MemStats m{};
  m.Alloc = mi.uordblks + mi.hblkhd;
  m.Sys = mi.arena + mi.hblkhd;
  m.TotalAlloc = totalAllocated.load(std::memory_order_relaxed);
  if (m.TotalAlloc < m.Alloc) m.TotalAlloc = m.Alloc;  // C allocations are not counted above
  return m;
}

}  // namespace util
