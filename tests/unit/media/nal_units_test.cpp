#include "media/nal_units.h"

#include <gtest/gtest.h>

namespace corvalin {
namespace {

Bytes unitsOf(const std::vector<BytesView>& units) {
  Bytes joined;
  for (BytesView unit : units) {
    joined.push_back(0xAA);  // separator
    joined.insert(joined.end(), unit.begin(), unit.end());
  }
  return joined;
}

TEST(NalUnits, SplitsAnnexBWithShortAndLongStartCodes) {
  const Bytes stream = {0x09, 0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x01, 0x68, 0xCE,
                        0x00, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x00, 0x00, 0x03, 0x01, 0x00};
  const auto units = splitAnnexB(stream);
  ASSERT_EQ(units.size(), 3u);
  // Leading garbage skipped; trailing zeros trimmed; emulation prevention kept.
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 0x42}));
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 0xCE}));
  EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65, 0x88, 0x00, 0x00, 0x03, 0x01}));
  EXPECT_TRUE(splitAnnexB(Bytes{0x00, 0x00, 0x02, 0x65}).empty());
}

TEST(NalUnits, SplitAccessUnitSeparatesParameterSetsInIndexOrderAndDropsDelimiters) {
  // HEVC: AUD(35), PPS(34), VPS(32), SPS(33), IDR slice(19), SEI(39)
  const Bytes stream = {0, 0, 0,       1,       35 << 1, 1,    0x50, 0, 0,       1,       34 << 1, 1,    0xC1,
                        0, 0, 1,       32 << 1, 1,       0x0C, 0,    0, 1,       33 << 1, 1,       0x01, 0,
                        0, 1, 19 << 1, 1,       0xAF,    0,    0,    1, 39 << 1, 1,       0x05};
  const auto split = splitAccessUnit(stream, true);
  ASSERT_EQ(split.parameterSets.size(), 3u);
  EXPECT_EQ(nalUnitType(split.parameterSets[0], true), 32);
  EXPECT_EQ(nalUnitType(split.parameterSets[1], true), 33);
  EXPECT_EQ(nalUnitType(split.parameterSets[2], true), 34);
  const Bytes expectedAvcc = {0, 0, 0, 3, 19 << 1, 1, 0xAF, 0, 0, 0, 3, 39 << 1, 1, 0x05};
  EXPECT_EQ(split.avcc, expectedAvcc);

  // H.264: AUD(9), SPS(7), PPS(8), IDR(5)
  const Bytes h264 = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x65, 0xB8};
  const auto split264 = splitAccessUnit(h264, false);
  ASSERT_EQ(split264.parameterSets.size(), 2u);
  EXPECT_EQ(split264.parameterSets[0], (Bytes{0x67, 0x64}));
  EXPECT_EQ(split264.parameterSets[1], (Bytes{0x68, 0xEE}));
  EXPECT_EQ(split264.avcc, (Bytes{0, 0, 0, 2, 0x65, 0xB8}));
}

TEST(NalUnits, LengthPrefixedSplitIsStrict) {
  struct Case {
    const char* name;
    Bytes buffer;
    std::optional<std::size_t> units;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"two units", {0, 0, 0, 1, 0x41, 0, 0, 0, 2, 0x41, 0x42}, 2},
      {"zero length", {0, 0, 0, 0}, std::nullopt},
      {"length past the end", {0, 0, 0, 3, 0x41, 0x42}, std::nullopt},
      {"truncated length", {0, 0, 0, 1, 0x41, 0, 0}, std::nullopt},
      {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 0x41}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto units = splitLengthPrefixed(c.buffer);
    ASSERT_EQ(units.has_value(), c.units.has_value()) << c.name;
    if (units) {
      EXPECT_EQ(units->size(), *c.units) << c.name;
    }
  }
}

TEST(NalUnits, AnnexBFrameRoundTripsThroughLengthPrefixedForm) {
  const std::vector<Bytes> sets = {{0x67, 0x64, 0x1F}, {0x68, 0xEE}};
  Bytes avcc;
  appendLengthPrefixed(avcc, Bytes{0x65, 0x88, 0x84});
  appendLengthPrefixed(avcc, Bytes{0x06, 0x05});
  Bytes annexB;
  ASSERT_TRUE(appendAnnexBFrame(annexB, sets, avcc));
  const auto split = splitAccessUnit(annexB, false);
  EXPECT_EQ(split.parameterSets, sets);
  EXPECT_EQ(split.avcc, avcc);
  EXPECT_EQ(unitsOf(splitAnnexB(annexB)),
            (Bytes{0xAA, 0x67, 0x64, 0x1F, 0xAA, 0x68, 0xEE, 0xAA, 0x65, 0x88, 0x84, 0xAA, 0x06, 0x05}));

  Bytes untouched = {1, 2, 3};
  EXPECT_FALSE(appendAnnexBFrame(untouched, sets, Bytes{0, 0, 0, 9, 1}));
  EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace corvalin
