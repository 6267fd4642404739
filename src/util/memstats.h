#pragma once
// Heap figures of the process for the -memory report.

#include <cstdint>

namespace util {

struct MemStats {
  uint64_t Alloc;       // heap bytes in use now
  uint64_t TotalAlloc;  // heap bytes allocated since start, never decreasing
  uint64_t Sys;         // bytes obtained from the system
};

// Starts counting the bytes operator new hands out, for TotalAlloc; until
// then allocations are not counted, at no cost.
void CountAllocations();

MemStats ReadMemStats();

}  // namespace util
