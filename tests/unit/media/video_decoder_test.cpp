#include "media/video_decoder.h"

#include <gtest/gtest.h>

#include "media/render_node.h"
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

// Asking for the GPU never costs the picture: where no VAAPI device opens
// (none on the machine, a path that is not one, one that is missing) the
// software decoder makes the same pictures, byte for byte; where one does,
// hardware H.264 decoding is exact too.
TEST(VideoDecoder, AskingForHardwareDecodesTheSamePicturesWhereverItFallsBack) {
  const auto packets = encode(EncoderPreference::h264, 4);
  ASSERT_EQ(packets.size(), 4u);
  auto decodeAll = [&](VideoDecoder& decoder) {
    std::vector<DecodedFrame> pictures;
    for (const auto& p : packets) {
      auto frames = decoder.decode(p);
      EXPECT_TRUE(frames.ok()) << frames.error().text;
      if (frames.ok()) pictures.insert(pictures.end(), frames->begin(), frames->end());
    }
    return pictures;
  };
  VideoDecoder software;
  EXPECT_EQ(software.name(), "");
  const auto expected = decodeAll(software);
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(software.name(), "H.264 (software)");

  struct Case {
    std::optional<std::string> node;
    bool mustFallBack;
  };
  const std::vector<Case> cases{
      {std::nullopt, false},  // this machine's first render node, if any
      {"/dev/null", true},
      {"/nonexistent/renderD128", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node.value_or("the first render node"));
    VideoDecoder decoder(VideoDecoder::Options{true, c.node});
    const auto pictures = decodeAll(decoder);
    ASSERT_EQ(pictures.size(), expected.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_EQ(pictures[i].width, expected[i].width);
      EXPECT_EQ(pictures[i].height, expected[i].height);
      EXPECT_TRUE(pictures[i].y == expected[i].y && pictures[i].u == expected[i].u && pictures[i].v == expected[i].v)
          << "picture " << i;
    }
    if (c.mustFallBack || firstRenderNode().empty()) {
      EXPECT_EQ(decoder.name(), "H.264 (software)");
    } else {
      EXPECT_TRUE(decoder.name() == "H.264 (VAAPI)" || decoder.name() == "H.264 (software)") << decoder.name();
    }
  }
}

}  // namespace
}  // namespace corvalin
