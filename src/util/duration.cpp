/*
 * Prints a duration in the largest fitting unit up to seconds, and from one minute on as minutes
 * and hours too. DurationText picks the unit from the magnitude and leaves fractions to
 * appendFrac, using integers throughout so that no digit is rounded.
 */
#include "util/duration.h"

#include <cstdint>

namespace util {
namespace {

// Writes v / 10^prec with the fraction's trailing zeros removed.
void appendFrac(std::string& out, uint64_t v, int prec) {
  uint64_t pow = 1;
  for (int i = 0; i < prec; ++i) pow *= 10;
  out += std::to_string(v / pow);
  uint64_t frac = v % pow;
  if (frac == 0) return;
  // Filling from the right keeps leading zeros: 1050000 with prec 6 leaves 50000, written "050000"
  // and trimmed to "05", giving "1.05".
  std::string digits(prec, '0');
  for (int i = prec - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}

}  // namespace

std::string DurationText(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  std::string out;
  bool neg = n < 0;
  // The magnitude of the most negative value still fits in an unsigned count.
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (neg) out += '-';
  if (u < 1000) {
    out += std::to_string(u);
    out += "ns";
  } else if (u < 1000000) {
    appendFrac(out, u, 3);
    out += "\xC2\xB5s";  // µs
  } else if (u < 1000000000) {
    appendFrac(out, u, 6);
    out += "ms";
  } else {
    // 90 seconds leave 30000000000 ns and one minute: "1m30s".
    uint64_t secsNs = u % 60000000000ULL;
    uint64_t mins = u / 60000000000ULL;
    uint64_t hours = mins / 60;
    mins %= 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    if (hours > 0 || mins > 0) out += std::to_string(mins) + "m";
    appendFrac(out, secsNs, 9);
    out += "s";
  }
  return out;
}

}  // namespace util
