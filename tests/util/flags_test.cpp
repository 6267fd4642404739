/*
 * Runs a three-flag set over a table of command lines and compares the outcome, the error text,
 * the flag values and the words left over. Each row goes through parse(), which builds a fresh
 * FlagSet, so no row sees the values of another. The usage listing is kept once in kUsage, because
 * Usage(), the errors and the help outcome all have to carry the same text.
 */
#include "util/flags.h"

#include <gtest/gtest.h>

namespace {

// The flags stand in name order (d, memory, v), though the tests register v first. A one-letter
// name has its text after a tab on the same line, a longer one on the next line.
const char* kUsage =
    "Usage of prog:\n"
    "  -d\tEnable debug mode\n"
    "  -memory\n"
    "    \tDisplay memory usage\n"
    "  -v\tEnable verbose mode\n";

struct Parsed {
  util::FlagSet::Outcome outcome;
  std::string err;
  bool v, d, memory;
  std::vector<std::string> words;
};

Parsed parse(std::vector<std::string> args) {
  // Given no value here: rows such as {} expect false, so the flag set itself has to store it.
  bool v, d, m;
  util::FlagSet f("prog");
  f.Bool(&v, "v", "Enable verbose mode");
  f.Bool(&d, "d", "Enable debug mode");
  f.Bool(&m, "memory", "Display memory usage");
  auto r = f.Parse(args);
  return {r.outcome, r.errText, v, d, m, r.args};
}

}  // namespace

TEST(FlagSet, UsageListing) {
  bool v, d, m;
  util::FlagSet f("prog");
  f.Bool(&v, "v", "Enable verbose mode");
  f.Bool(&d, "d", "Enable debug mode");
  f.Bool(&m, "memory", "Display memory usage");
  EXPECT_EQ(f.Usage(), kUsage);
}

TEST(FlagSet, Table) {
  using O = util::FlagSet::Outcome;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    std::string errFirstLine;  // without the usage listing
    bool v, d, memory;
    std::vector<std::string> words;
  } cases[] = {
      {{}, O::Ok, "", false, false, false, {}},
      {{"-v", "compile"}, O::Ok, "", true, false, false, {"compile"}},
      {{"--v", "--memory", "-d"}, O::Ok, "", true, true, true, {}},
      {{"compile", "-v"}, O::Ok, "", false, false, false, {"compile", "-v"}},
      {{"-v=false", "x"}, O::Ok, "", false, false, false, {"x"}},
      {{"-v=T", "-d=1", "-memory=True"}, O::Ok, "", true, true, true, {}},
      {{"-v", "-v=FALSE"}, O::Ok, "", false, false, false, {}},
      {{"-", "-v"}, O::Ok, "", false, false, false, {"-", "-v"}},
      {{"--", "-v", "x"}, O::Ok, "", false, false, false, {"-v", "x"}},
      {{"-x"}, O::Error, "flag provided but not defined: -x", false, false, false, {}},
      {{"--nope=1"}, O::Error, "flag provided but not defined: -nope", false, false, false, {}},
      {{"-v=yes"}, O::Error, "invalid boolean value \"yes\" for -v: parse error", true, false, false, {}},
      {{"-v="}, O::Error, "invalid boolean value \"\" for -v: parse error", false, false, false, {}},
      // The value is quoted as %q quotes it in the log: escapes, UTF-8 kept.
      {{"-v=\"\a\xff\xc3\xa9"}, O::Error, "invalid boolean value \"\\\"\\a\\xff\xc3\xa9\" for -v: parse error", false,
       false, false, {}},
      {{"---v"}, O::Error, "bad flag syntax: ---v", false, false, false, {}},
      {{"-=v"}, O::Error, "bad flag syntax: -=v", false, false, false, {}},
      {{"-h"}, O::Help, "", false, false, false, {}},
      {{"--help"}, O::Help, "", false, false, false, {}},
      {{"-help=0"}, O::Help, "", false, false, false, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    Parsed p = parse(c.args);
    EXPECT_EQ(p.outcome, c.outcome);
    // An Error or Help row is checked by its outcome and text alone, so its bool and word columns
    // have no effect. In an Error row the message is followed by a newline and the full listing.
    if (c.outcome == O::Error) {
      EXPECT_EQ(p.err, c.errFirstLine + "\n" + kUsage);
    }
    if (c.outcome == O::Help) {
      EXPECT_EQ(p.err, kUsage);
    }
    if (c.outcome == O::Ok) {
      EXPECT_EQ(p.v, c.v);
      EXPECT_EQ(p.d, c.d);
      EXPECT_EQ(p.memory, c.memory);
      EXPECT_EQ(p.words, c.words);
    }
  }
}
