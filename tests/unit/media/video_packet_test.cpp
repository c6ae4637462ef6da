#include "media/video_packet.h"

#include <gtest/gtest.h>

namespace corvalin {
namespace {

VideoPacket keyframe() {
  VideoPacket p;
  p.isKeyframe = true;
  p.isHEVC = true;
  p.parameterSets = {{0x40, 0x01, 0x0C}, {0x42, 0x01}, {0x44, 0x01, 0xC1, 0x72}};
  p.avcc = {0, 0, 0, 3, 0x26, 0x01, 0xAF, 0, 0, 0, 1, 0x4E};
  return p;
}

TEST(FrameRecord, LayoutOfAKeyframeWithParameterSets) {
  const auto record = keyframe().serialized();
  ASSERT_TRUE(record.ok());
  const Bytes expected = {0x03, 3,    0, 3, 0x40, 0x01, 0x0C, 0,    2,    0x42, 0x01, 0, 4, 0x44, 0x01,
                          0xC1, 0x72, 0, 0, 0,    3,    0x26, 0x01, 0xAF, 0,    0,    0, 1, 0x4E};
  EXPECT_EQ(*record, expected);
  EXPECT_EQ(frameRecordSize(keyframe()), expected.size());
}

TEST(FrameRecord, PacketWithoutParameterSetsHasAvccAtOffsetTwo) {
  VideoPacket p;
  p.avcc = {0, 0, 0, 2, 0x41, 0x9A};
  const auto record = p.serialized();
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(*record, (Bytes{0x00, 0x00, 0, 0, 0, 2, 0x41, 0x9A}));
  auto parsed = parseFrameRecord(*record);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, p);
}

TEST(FrameRecord, RoundTripsThroughTheParser) {
  auto parsed = parseFrameRecord(*keyframe().serialized());
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ(*parsed, keyframe());
}

TEST(FrameRecord, SerializingBeyondTheLimitsFails) {
  VideoPacket tooMany = keyframe();
  tooMany.parameterSets.assign(256, Bytes{0x42});
  EXPECT_FALSE(tooMany.serialized().ok());
  EXPECT_FALSE(frameRecordSize(tooMany).has_value());

  VideoPacket tooLong = keyframe();
  tooLong.parameterSets[0].assign(65536, 0x42);
  EXPECT_FALSE(tooLong.serialized().ok());

  VideoPacket atLimits = keyframe();
  atLimits.parameterSets.assign(255, Bytes(1, 0x42));
  atLimits.parameterSets[0].assign(65535, 0x42);
  auto record = atLimits.serialized();
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(*parseFrameRecord(*record), atLimits);
}

TEST(FrameRecord, ParserRejectsMalformedRecords) {
  const Bytes good = *keyframe().serialized();
  struct Case {
    const char* name;
    Bytes record;
  };
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const Case cases[] = {
      {"empty", {}},
      {"flags only", {0x01}},
      {"reserved flag bit", with(0, 0x07)},
      {"more sets than present", with(1, 9)},
      {"set length past the end", with(3, 0xF0)},
      {"empty parameter set", Bytes{0x01, 1, 0, 0, 0, 0, 0, 1, 0x65}},
      {"no coded frame", Bytes{0x01, 1, 0, 1, 0x67}},
      {"truncated avcc length", Bytes(good.begin(), good.end() - 3)},
      {"avcc unit past the end", with(20, 0x30)},
      {"zero-length unit", Bytes{0x00, 0, 0, 0, 0, 0}},
      {"trailing bytes after last unit",
       [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parseFrameRecord(c.record).ok()) << c.name;
  }
}

}  // namespace
}  // namespace corvalin
