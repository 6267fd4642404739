#include "util/unicode.h"

#include <gtest/gtest.h>

TEST(Unicode, ToLowerSimpleMapping) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"Title", "title"},
      {"data-ID_9", "data-id_9"},
      {"ÄÖÜ", "äöü"},                  // Latin-1
      {"ΣΑΣ", "σασ"},                  // no final-sigma rule in the simple mapping
      {"ДОМ", "дом"},                  // Cyrillic
      {"İ", "i"},                      // U+0130: the simple mapping is one letter
      {"Ǆ", "ǆ"},                      // U+01C4 title/upper digraph
      {"ẞ", "ß"},                      // U+1E9E
      {"K", "k"},                      // U+212A Kelvin sign
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // U+10400 Deseret, four bytes
      {"ß", "ß"},                      // no lower-case change
      {"日本", "日本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(util::ToLower(c.in), c.want);
  }
}

TEST(Unicode, ToLowerKeepsInvalidBytes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"A\xFF" "B", "a\xFF" "b"},               // stray byte
      {"\xC3", "\xC3"},                          // cut-off sequence at the end
      {"\xC3" "A", "\xC3" "a"},                  // cut-off sequence before ASCII
      {"\xC0\x81", "\xC0\x81"},                  // overlong form of a control character
      {"\xC1\x81", "\xC1\x81"},                  // overlong "A" must not become "a"
      {"\xED\xA0\x80", "\xED\xA0\x80"},          // a surrogate
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // past U+10FFFF
      {"\x80\xC3\x84", "\x80\xC3\xA4"},          // lone continuation byte, then Ä
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(util::ToLower(c.in), c.want);
  }
}

TEST(Unicode, EqualFold) {
  EXPECT_TRUE(util::EqualFold("Content", "CONTENT"));
  EXPECT_TRUE(util::EqualFold("ÄRGER", "ärger"));
  EXPECT_FALSE(util::EqualFold("a", "b"));
}
