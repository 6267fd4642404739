// The URL text rules: hex digits, percent-encoding and port numbers.

#include "util/url.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Url, HexDigitsAndPercentEncoding) {
  EXPECT_EQ(util::HexValue('0'), 0);
  EXPECT_EQ(util::HexValue('f'), 15);
  EXPECT_EQ(util::HexValue('A'), 10);
  // -1 marks a character that is no hex digit, so a caller can tell it from the valid value 0.
  EXPECT_EQ(util::HexValue('g'), -1);
  EXPECT_EQ(util::HexValue('%'), -1);
  // The space and both bytes of the two-byte UTF-8 letter are escaped one by one with upper-case
  // digits. Letters stay without being listed, while / and ~ stay because the second argument
  // names them.
  EXPECT_EQ(util::PercentEncoded("a b/\xC3\xA9~", "-._~/"), "a%20b/%C3%A9~");
  // A NUL byte is never kept, whatever the set.
  EXPECT_EQ(util::PercentEncoded(std::string("x\0y", 3), "-"), "x%00y");
  EXPECT_EQ(util::PercentEncoded("&=?", "&"), "&%3D%3F");
}

TEST(Url, Ports) {
  struct Case {
    const char* port;
    bool digits;
    bool valid;
  } cases[] = {
      {"8080", true, true}, {"1", true, true},        {"65535", true, true}, {"0", true, false},
      {"65536", true, false}, {"123456", false, false}, {"", false, false},  {"http", false, false},
      {"80a", false, false},
  };
  // "0" and "65536" parse as digits yet fall outside 1 to 65535, while the six digits of "123456"
  // already fail the first check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    unsigned long n = 0;
    EXPECT_EQ(util::PortDigits(c.port, n), c.digits);
    EXPECT_EQ(util::ValidPort(c.port), c.valid);
  }
}

}  // namespace
