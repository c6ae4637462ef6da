#include "media/video_decoder.h"

#include <gtest/gtest.h>

#include "media/test_pictures.h"
#include "media/video_encoder.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;

std::vector<VideoPacket> encode(EncoderPreference preference, int count) {
  testing::PacketCollector collector;
  VideoEncoderOptions options;
  options.preference = preference;
  auto encoder = VideoEncoder::create(
      320, 240, [&](VideoPacket p) { collector.add(std::move(p)); }, options);
  if (!encoder) return {};
  for (int i = 0; i < count; ++i) {
    (*encoder)->encode(testing::makeTestPicture(320, 240, i), std::chrono::microseconds(i * 16667), i == 0);
    if (!collector.waitFor(static_cast<std::size_t>(i + 1))) return {};
  }
  return collector.packets();
}

TEST(VideoDecoder, FollowsTheCodecOfThePacketsAndRejectsMalformedOnes) {
  const auto h264 = encode(EncoderPreference::h264, 3);
  const auto hevc = encode(EncoderPreference::hevc, 2);
  ASSERT_EQ(h264.size(), 3u);
  ASSERT_EQ(hevc.size(), 2u);
  VideoDecoder decoder;
  for (const auto& p : h264) {
    auto frames = decoder.decode(p);
    ASSERT_TRUE(frames.ok()) << frames.error().text;
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(frames->front().width, 320);
    EXPECT_EQ(frames->front().height, 240);
    EXPECT_EQ(frames->front().u.size(), 160u * 120u);
  }
  VideoPacket broken = h264[1];
  broken.avcc.resize(broken.avcc.size() - 1);  // last unit runs past the end
  EXPECT_FALSE(decoder.decode(broken).ok());

  // A new codec starts a new decoder at its key frame.
  for (const auto& p : hevc) {
    auto frames = decoder.decode(p);
    ASSERT_TRUE(frames.ok()) << frames.error().text;
    EXPECT_EQ(frames->size(), 1u);
  }
  // Garbage that is well-formed on the outside never crashes the decoder.
  VideoPacket garbage;
  garbage.isHEVC = true;
  garbage.avcc = {0, 0, 0, 6, 0x02, 0x01, 0xFF, 0x13, 0x37, 0x00};
  (void)decoder.decode(garbage);
  auto frames = decoder.decode(hevc[0]);
  ASSERT_TRUE(frames.ok());
}

TEST(VideoDecoder, APreparedDecoderDecodesItsCodecAndStillFollowsAnother) {
  const auto h264 = encode(EncoderPreference::h264, 2);
  ASSERT_EQ(h264.size(), 2u);
  for (const bool preparedHEVC : {false, true}) {
    SCOPED_TRACE(preparedHEVC);
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.prepare(preparedHEVC).ok());
    for (const auto& p : h264) {
      auto frames = decoder.decode(p);
      ASSERT_TRUE(frames.ok()) << frames.error().text;
      ASSERT_EQ(frames->size(), 1u);
      EXPECT_EQ(frames->front().width, 320);
    }
  }
}

TEST(VideoDecoder, KeyframeWithoutParameterSetsCannotBeDecodedFromScratch) {
  auto packets = encode(EncoderPreference::h264, 1);
  ASSERT_EQ(packets.size(), 1u);
  VideoPacket bare = packets[0];
  bare.parameterSets.clear();
  VideoDecoder decoder;
  auto frames = decoder.decode(bare);
  EXPECT_TRUE(!frames.ok() || frames->empty());
  auto good = decoder.decode(packets[0]);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->size(), 1u);
}

}  // namespace
}  // namespace corvalin
