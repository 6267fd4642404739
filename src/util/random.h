#pragma once
// Random bits from the kernel, for names that should not repeat or be guessed
// (multipart boundaries, a server run's token).

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace util {

inline uint64_t RandomBits() {
  uint64_t v = 0;
  if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    // No entropy to be had: the clock and the process id still tell runs apart.
    v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull ^
        static_cast<uint64_t>(::getpid());
  }
  return v;
}

}  // namespace util
