#pragma once
// Heap figures of the process for the -memory report.

#include <cstdint>

namespace util {

struct MemStats {
  uint64_t Alloc;       // heap bytes in use now
  uint64_t TotalAlloc;  // heap bytes allocated since start, never decreasing
  uint64_t Sys;         // bytes obtained from the system
};

MemStats ReadMemStats();

}  // namespace util
