// The heap figures of -memory: bytes handed out are counted from the moment
// the count is asked for, and not before.

#include "util/memstats.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

// Allocates and frees 64 MiB where the compiler cannot leave it out.
void allocateAndFree() {
  std::string big(std::size_t{64} << 20, 'x');
  asm volatile("" : : "r"(big.data()) : "memory");
}

TEST(MemStats, TotalAllocCountsOnlyOnceAskedFor) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own operator new is in place";
#endif
  constexpr uint64_t kBig = uint64_t{64} << 20;
  allocateAndFree();
  EXPECT_LT(util::ReadMemStats().TotalAlloc, kBig);  // no count yet, and the bytes are back
  util::CountAllocations();
  allocateAndFree();
  util::MemStats after = util::ReadMemStats();
  EXPECT_GE(after.TotalAlloc, kBig);
  EXPECT_LT(after.Alloc, kBig);
}

}  // namespace
