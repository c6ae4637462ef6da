#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace corvalin {
namespace {

struct Case {
  std::string text;
  bool valid;
  const char* what;
};

TEST(Utf8, IsValidAcceptsWellFormedTextOnly) {
  const Case cases[] = {
      {"", true, "empty"},
      {"plain ASCII, longer than one eight-byte word", true, "ASCII"},
      {std::string("nul\0inside", 10), true, "NUL is a valid code point"},
      {"\xC2\x80", true, "smallest two-byte"},
      {"\xDF\xBF", true, "largest two-byte"},
      {"\xE0\xA0\x80", true, "smallest three-byte"},
      {"\xED\x9F\xBF", true, "just below the surrogates"},
      {"\xEE\x80\x80", true, "just above the surrogates"},
      {"\xEF\xBF\xBF", true, "U+FFFF"},
      {"\xF0\x90\x80\x80", true, "smallest four-byte"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "mixed"},
      {"\x80", false, "lone continuation byte"},
      {"\xBF", false, "lone continuation byte (last)"},
      {"\xC0\xAF", false, "overlong two-byte (C0)"},
      {"\xC1\xBF", false, "overlong two-byte (C1)"},
      {"\xE0\x9F\xBF", false, "overlong three-byte"},
      {"\xF0\x8F\xBF\xBF", false, "overlong four-byte"},
      {"\xED\xA0\x80", false, "high surrogate"},
      {"\xED\xBF\xBF", false, "low surrogate"},
      {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
      {"\xF5\x80\x80\x80", false, "lead byte F5"},
      {"\xFF", false, "byte FF"},
      {"\xC3", false, "two-byte cut short"},
      {"\xE2\x82", false, "three-byte cut short"},
      {"\xF0\x9F\x98", false, "four-byte cut short"},
      {"\xC3\x28", false, "bad continuation"},
      {"\xE2\x28\xA1", false, "bad second byte of three"},
      {"\xE2\x82\x28", false, "bad third byte of three"},
      {"abcdefgh\xFF", false, "invalid after a whole ASCII word"},
      {"abcdefghijklmnop\xC3", false, "cut short after two ASCII words"},
      {"abcdefg\xC3\xA9hijklmnopq", true, "sequence across a word boundary"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::isValid(c.text), c.valid) << c.what;
}

TEST(Utf8, SequenceLengthGivesTheLengthOrTheInvalidPrefixToReplace) {
  struct LengthCase {
    std::string text;
    std::size_t length;
    std::size_t invalid;  // only when length is 0
  };
  const LengthCase cases[] = {
      {"a", 1, 0},
      {"\xC3\xA9rest", 2, 0},
      {"\xE2\x82\xAC", 3, 0},
      {"\xF0\x9F\x98\x80", 4, 0},
      {"\xFF", 0, 1},
      {"\x80", 0, 1},
      {"\xC0\xAF", 0, 1},  // C0 can never start a sequence
      {"\xE2\x82", 0, 2},  // cut short: both bytes are one bad prefix
      {"\xE2\x82"
       "a",
       0, 2},
      {"\xED\xA0\x80", 0, 1},  // surrogate: the second byte is out of range
      {"\xF0\x9F\x98"
       "x",
       0, 3},
      {"\xF4\x90\x80\x80", 0, 1},
  };
  for (const auto& c : cases) {
    std::size_t invalid = 99;
    EXPECT_EQ(utf8::sequenceLength(c.text, &invalid), c.length) << testing::PrintToString(c.text);
    const std::size_t expected = c.length == 0 ? c.invalid : 99u;  // left alone when valid
    EXPECT_EQ(invalid, expected) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(utf8::sequenceLength("\xFF"), 0u);  // the out-parameter is optional
}

}  // namespace
}  // namespace corvalin
