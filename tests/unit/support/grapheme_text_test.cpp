#include "support/grapheme_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace corvalin {
namespace {

// Man, woman, girl, boy joined by zero-width joiners: one character, 25 bytes.
const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
const std::string kGermany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";      // regional indicators D E
const std::string kFrance = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";       // F R
const std::string kThumbMedium = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up + skin tone
const std::string kEAcute = "e\xCC\x81";                              // e + combining acute
const std::string kStacked = "a\xCC\x81\xCC\xA3\xCC\x88";             // a + three combining marks
const std::string kHangul = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";   // conjoining jamo: one syllable

TEST(GraphemeText, PrefixesAndCountsByWhatAPersonSees) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t count;
    std::string prefix;
    std::size_t characters;
  } cases[] = {
      {"ascii", "Tablet", 3, "Tab", 6},
      {"count zero", "Tablet", 0, "", 6},
      {"longer than the text", "iPad", 60, "iPad", 4},
      {"empty", "", 5, "", 0},
      {"family emoji is one", kFamily + "X", 1, kFamily, 2},
      {"cut before the family keeps none of it", "ab" + kFamily, 2, "ab", 3},
      {"combining accent stays with its letter", kEAcute + "x", 1, kEAcute, 2},
      {"several combining marks", kStacked + kStacked, 1, kStacked, 2},
      {"flags pair their indicators", kGermany + kFrance + kGermany, 2, kGermany + kFrance, 3},
      {"odd indicator left over", kGermany + "\xF0\x9F\x87\xA9", 1, kGermany, 2},
      {"skin tone modifier", kThumbMedium + "!", 1, kThumbMedium, 2},
      {"hangul jamo syllable", kHangul + "a", 1, kHangul, 2},
      {"CR LF is one", "\r\nx", 1, "\r\n", 2},
      {"invalid bytes count one each", "a\xFF\x80z", 2, "a\xFF", 4},
      {"lone continuation bytes", "\x80\x80\x80", 2, "\x80\x80", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graphemePrefix(c.text, c.count), c.prefix) << c.what;
    EXPECT_EQ(graphemeCount(c.text), c.characters) << c.what;
    // Split one by one, the same characters as the prefix.
    const auto clusters = graphemeClusters(c.text, c.count);
    EXPECT_EQ(clusters.size(), std::min(c.count, c.characters)) << c.what;
    std::string joined;
    for (const auto cluster : clusters) joined += cluster;
    EXPECT_EQ(joined, c.prefix) << c.what;
  }
}

TEST(GraphemeText, ClustersAreTheCharactersInOrder) {
  using Views = std::vector<std::string_view>;
  EXPECT_EQ(graphemeClusters("a\r\nb\n", 10), (Views{"a", "\r\n", "b", "\n"}));
  const std::string mixed = kEAcute + kFamily + "z";
  EXPECT_EQ(graphemeClusters(mixed, 10), (Views{kEAcute, kFamily, "z"}));
  const std::string flags = kGermany + kFrance + "q";
  EXPECT_EQ(graphemeClusters(flags, 2), (Views{kGermany, kFrance}));
  EXPECT_EQ(graphemeClusters("abc", 0), Views{});
}

TEST(GraphemeText, SixtyFamiliesAreSixtyCharacters) {
  std::string many;
  for (int i = 0; i < 70; ++i) many += kFamily;
  const std::string cut = graphemePrefix(many, 60);
  EXPECT_EQ(cut.size(), 60 * kFamily.size());
  EXPECT_EQ(graphemeCount(cut), 60u);
  EXPECT_EQ(graphemeCount(many), 70u);
}

}  // namespace
}  // namespace corvalin
