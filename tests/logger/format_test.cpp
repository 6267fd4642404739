/*
 * Checks how logger::Format turns a pattern and a braced list of mixed values into one string.
 * Values are taken in order by the verbs, and a mismatch in type or number is written into the
 * result instead of raising an error. Text with control bytes comes out quoted, while a type with
 * its own String() is inserted as that method returns it.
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
  util::Status err("open x: No such file or directory");
  std::string s = "str";
  EXPECT_EQ(logger::Format("%s|%d|%v|%%", {s, 42, "lit"}), "str|42|lit|%");
  EXPECT_EQ(logger::Format("%v %v %v", {-7, uint64_t(9), true}), "-7 9 true");
  EXPECT_EQ(logger::Format("%v", {milliseconds(1500)}), "1.5s");
  // A record prints the same by value and by pointer: in both cases the text is what String()
  // returns.
  EXPECT_EQ(logger::Format("(%v) %v", {rec, &rec}), "(Rec[x]) Rec[x]");
  // Format joins nothing by itself, so a colon in the argument and one in the pattern both stay.
  EXPECT_EQ(logger::Format("%s: %v", {"Watch Error: ", err}), "Watch Error: : open x: No such file or directory");
  EXPECT_EQ(logger::Format("%q", {"a\"b\n\xE6\x97\xA5"}), "\"a\\\"b\\n\xE6\x97\xA5\"");
}

TEST(Format, MismatchesAreShownNotDropped) {
  // The string is used up by %d although it does not fit, which leaves %v without a value.
  EXPECT_EQ(logger::Format("%d %v", {"x"}), "%!d(string=x) %!v(MISSING)");
  EXPECT_EQ(logger::Format("a", {1, "b"}), "a%!(EXTRA int=1, string=b)");
  // A percent sign at the very end takes no value, so the 1 is also listed as extra.
  EXPECT_EQ(logger::Format("100%", {1}), "100%!(NOVERB)%!(EXTRA int=1)");
}

// A name or an error holding a control byte is quoted, so that it can never
// end the log line or begin one of its own; a record keeps its form, which
// may span lines.
TEST(Format, ControlBytesInNamesAreQuoted) {
  struct Lines {
    std::string String() const { return "A[\n  b\n]"; }
  } lines;
  std::string evil = "evil\nERROR: 2027/01/01 00:00:00 forged.html";
  util::Status err("open pages/" + evil + ": No such file or directory");
  EXPECT_EQ(logger::Format("Compiled: %v in %v", {evil, std::chrono::milliseconds(2)}),
            "Compiled: \"evil\\nERROR: 2027/01/01 00:00:00 forged.html\" in 2ms");
  EXPECT_EQ(logger::Format("Draft, not written: %s", {"pages/a\tb\x7f.html"}),
            "Draft, not written: \"pages/a\\tb\\x7f.html\"");
  EXPECT_EQ(logger::Format("%s: %v", {"Unable to Create Page: ", err}),
            "Unable to Create Page: : \"open pages/evil\\nERROR: 2027/01/01 00:00:00 forged.html: No such file or "
            "directory\"");
  EXPECT_EQ(logger::Format("%v", {lines}), "A[\n  b\n]");
  // Bytes above 0x7F and spaces do not cause quoting.
  EXPECT_EQ(logger::Format("%v", {"pages/\xC3\xA9t\xC3\xA9 2.html"}), "pages/\xC3\xA9t\xC3\xA9 2.html");
}
