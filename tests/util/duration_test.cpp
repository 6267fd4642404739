/*
 * Checks the text form of durations from zero to the most negative nanosecond count, where the
 * unit follows the size and trailing zeros of a fraction are dropped.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

using namespace std::chrono;

// INT64_MIN has no positive counterpart in 64 signed bits, so its row fails if the sign is removed
// by plain negation.
TEST(DurationText, TableOfValues) {
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {microseconds(850), "850\xC2\xB5s"},
      {nanoseconds(1500), "1.5\xC2\xB5s"},
      {microseconds(1500), "1.5ms"},
      {nanoseconds(1234567), "1.234567ms"},
      {milliseconds(999), "999ms"},
      {milliseconds(2500), "2.5s"},
      {seconds(1), "1s"},
      {nanoseconds(1000000001), "1.000000001s"},
      {seconds(90), "1m30s"},
      {minutes(2), "2m0s"},
      {hours(1), "1h0m0s"},
      {hours(1) + minutes(2) + milliseconds(3500), "1h2m3.5s"},
      {nanoseconds(-1500000), "-1.5ms"},
      {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::DurationText(c.d), c.want) << c.d.count();
}
