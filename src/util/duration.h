#pragma once
// Duration text as the log prints it: 0s, 850µs, 1.5ms, 2.5s, 1m30s, 1h0m0s.

#include <chrono>
#include <string>

namespace util {

using Duration = std::chrono::nanoseconds;

std::string DurationText(Duration d);

}  // namespace util
