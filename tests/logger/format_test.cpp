/*
 * Checks the exact text logger::Format builds from a pattern and a braced list of mixed arguments:
 * first verbs that fit their arguments, then ones that do not.
 */
#include "logger/format.h"

#include <gtest/gtest.h>

namespace {
struct Rec {
  std::string String() const { return "Rec[x]"; }
};
}  // namespace

TEST(Format, Verbs) {
  using namespace std::chrono;
  Rec rec;
  util::Error err("open x: No such file or directory");
  std::string s = "str";
  EXPECT_EQ(logger::Format("%s|%d|%v|%%", {s, 42, "lit"}), "str|42|lit|%");
  EXPECT_EQ(logger::Format("%v %v %v", {-7, uint64_t(9), true}), "-7 9 true");
  EXPECT_EQ(logger::Format("%v", {milliseconds(1500)}), "1.5s");
  EXPECT_EQ(logger::Format("(%v) %v", {rec, &rec}), "(Rec[x]) Rec[x]");
  EXPECT_EQ(logger::Format("%s: %v", {"Watch Error: ", err}), "Watch Error: : open x: No such file or directory");
  EXPECT_EQ(logger::Format("%q", {"a\"b\n\xE6\x97\xA5"}), "\"a\\\"b\\n\xE6\x97\xA5\"");
}

TEST(Format, MismatchesAreShownNotDropped) {
  // The string given to %d is shown with its type and value and still counts as used, so %v finds
  // nothing left and prints MISSING.
  EXPECT_EQ(logger::Format("%d %v", {"x"}), "%!d(string=x) %!v(MISSING)");
  EXPECT_EQ(logger::Format("a", {1, "b"}), "a%!(EXTRA int=1, string=b)");
  EXPECT_EQ(logger::Format("100%", {1}), "100%!(NOVERB)%!(EXTRA int=1)");
}
