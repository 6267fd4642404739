#pragma once
// Heap figures of the process for the -memory report.

#include <cstdint>

namespace util {

struct MemStats {
  uint64_t Alloc;       // heap bytes in use now
  uint64_t TotalAlloc;  // heap bytes allocated since start, never decreasing
  uint64_t Sys;         // bytes obtained from the system
  uint64_t NumGC;       // completed collection cycles: nothing here collects, so 0
};

MemStats ReadMemStats();

}  // namespace util
