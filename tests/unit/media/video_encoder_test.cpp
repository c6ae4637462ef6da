#include "media/video_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "media/nal_units.h"
#include "media/test_pictures.h"
#include "media/video_decoder.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;
using testing::makeTestPicture;
using testing::PacketCollector;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Keeps the log file out of the user's state folder.
class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto folder = std::filesystem::temp_directory_path() / ("corvalin-media-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
  }

  static std::unique_ptr<VideoEncoder> make(PacketCollector& collector, EncoderPreference preference) {
    VideoEncoderOptions options;
    options.preference = preference;
    auto encoder = VideoEncoder::create(
        kWidth, kHeight, [&collector](VideoPacket p) { collector.add(std::move(p)); }, options);
    if (!encoder) ADD_FAILURE() << encoder.error().text;
    return encoder ? std::move(*encoder) : nullptr;
  }

  // Encodes `count` pictures one by one (waiting for each packet), forcing
  // a key frame at the given indices.
  static std::vector<VideoPacket> encodeFrames(VideoEncoder& encoder, PacketCollector& collector, int count,
                                               std::vector<int> forced = {0}) {
    for (int i = 0; i < count; ++i) {
      const bool force = std::find(forced.begin(), forced.end(), i) != forced.end();
      encoder.encode(makeTestPicture(kWidth, kHeight, i), std::chrono::microseconds(i * 16667), force);
      EXPECT_TRUE(collector.waitFor(static_cast<std::size_t>(i + 1))) << "no packet for frame " << i;
    }
    return collector.packets();
  }
};

std::vector<int> unitTypes(const VideoPacket& p) {
  std::vector<int> types;
  const auto units = splitLengthPrefixed(p.avcc);
  if (!units) return types;
  for (BytesView unit : *units) types.push_back(nalUnitType(unit, p.isHEVC));
  return types;
}

TEST(VideoBitRate, FollowsThePixelCountBetweenItsLimits) {
  const std::tuple<int, int, std::int64_t> table[] = {
      {320, 240, 16'000'000},   {1920, 1080, 16'000'000}, {2560, 1600, 29'491'200}, {3840, 2160, 59'719'680},
      {5120, 2880, 80'000'000}, {2732, 2048, 40'284'979}, {2560, 1440, 26'542'080},
  };
  for (const auto& [w, h, b] : table) EXPECT_EQ(videoBitRate(w, h), b) << w << "x" << h;
}

TEST_F(EncoderTest, H264KeyframesCarryTheirParameterSetsAndDeltaFramesNone) {
  PacketCollector collector;
  ::testing::internal::CaptureStderr();
  auto encoder = make(collector, EncoderPreference::automatic);
  auto second = make(collector, EncoderPreference::automatic);
  const std::string console = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(encoder && second);
  second.reset();
  EXPECT_FALSE(encoder->isHEVC());
  EXPECT_EQ(encoder->encoderName(), "libx264");
  EXPECT_EQ(encoder->bitRate(), 16'000'000);
  // Once per encoder created.
  std::size_t lines = 0;
  for (std::size_t at = console.find("HEVC encoder unavailable, using H.264"); at != std::string::npos;
       at = console.find("HEVC encoder unavailable, using H.264", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);

  const auto packets = encodeFrames(*encoder, collector, 8, {0, 5});
  ASSERT_EQ(packets.size(), 8u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const VideoPacket& p = packets[i];
    EXPECT_FALSE(p.isHEVC);
    const bool key = i == 0 || i == 5;
    EXPECT_EQ(p.isKeyframe, key) << i;
    const auto types = unitTypes(p);
    ASSERT_FALSE(types.empty());
    for (int type : types) {
      EXPECT_NE(type, 7);  // no SPS, PPS or delimiter inside avcc
      EXPECT_NE(type, 8);
      EXPECT_NE(type, 9);
    }
    if (key) {
      ASSERT_EQ(p.parameterSets.size(), 2u);
      EXPECT_EQ(nalUnitType(p.parameterSets[0], false), 7);
      EXPECT_EQ(nalUnitType(p.parameterSets[1], false), 8);
      EXPECT_EQ(p.parameterSets[0][1], 100) << "High profile";
      EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end()) << "IDR slice";
    } else {
      EXPECT_TRUE(p.parameterSets.empty());
      EXPECT_EQ(std::find(types.begin(), types.end(), 5), types.end());
    }
  }
}

TEST_F(EncoderTest, HEVCWhenAskedForKeyframesCarryVpsSpsPps) {
  PacketCollector collector;
  ::testing::internal::CaptureStderr();
  auto encoder = make(collector, EncoderPreference::hevc);
  const std::string console = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(encoder);
  EXPECT_TRUE(encoder->isHEVC());
  EXPECT_EQ(console.find("HEVC encoder unavailable"), std::string::npos);
  const auto packets = encodeFrames(*encoder, collector, 4, {0, 3});
  ASSERT_EQ(packets.size(), 4u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_TRUE(packets[i].isHEVC);
    EXPECT_EQ(packets[i].isKeyframe, i == 0 || i == 3);
  }
  ASSERT_EQ(packets[0].parameterSets.size(), 3u);
  EXPECT_EQ(nalUnitType(packets[0].parameterSets[0], true), 32);
  EXPECT_EQ(nalUnitType(packets[0].parameterSets[1], true), 33);
  EXPECT_EQ(nalUnitType(packets[0].parameterSets[2], true), 34);
  EXPECT_EQ(packets[3].parameterSets, packets[0].parameterSets);
  EXPECT_TRUE(packets[1].parameterSets.empty());
  for (const auto& p : packets) {
    for (int type : unitTypes(p)) EXPECT_TRUE(type < 32 || type > 35) << type;
  }
}

TEST_F(EncoderTest, ExplicitH264DoesNotLogAFallback) {
  PacketCollector collector;
  ::testing::internal::CaptureStderr();
  auto encoder = make(collector, EncoderPreference::h264);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("HEVC encoder unavailable"), std::string::npos);
  ASSERT_TRUE(encoder);
  EXPECT_FALSE(encoder->isHEVC());
}

TEST_F(EncoderTest, KeyframeAtLeastEveryTenSeconds) {
  PacketCollector collector;
  auto encoder = make(collector, EncoderPreference::h264);
  ASSERT_TRUE(encoder);
  const std::chrono::microseconds times[] = {0s, 1s, 9s, 10s + 1ms, 12s, 20s + 1ms};
  for (std::size_t i = 0; i < std::size(times); ++i) {
    encoder->encode(makeTestPicture(kWidth, kHeight, static_cast<int>(i)), times[i], false);
    ASSERT_TRUE(collector.waitFor(i + 1));
  }
  std::vector<bool> keys;
  for (const auto& p : collector.packets()) keys.push_back(p.isKeyframe);
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, true}));
}

TEST_F(EncoderTest, ReleasedEncoderDeliversNothingMore) {
  PacketCollector collector;
  std::atomic<bool> released{false};
  std::atomic<int> lateDeliveries{0};
  auto encoder = VideoEncoder::create(kWidth, kHeight, [&](VideoPacket) {
    if (released) ++lateDeliveries;
    std::this_thread::sleep_for(2ms);
  });
  ASSERT_TRUE(encoder);
  for (int i = 0; i < 10; ++i)
    (*encoder)->encode(makeTestPicture(kWidth, kHeight, i), std::chrono::microseconds(i), i == 0);
  encoder->reset();
  released = true;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lateDeliveries, 0);
}

TEST_F(EncoderTest, EncoderMayBeReleasedFromItsOwnCallback) {
  std::unique_ptr<VideoEncoder> encoder;
  std::atomic<int> calls{0};
  PacketCollector done;
  // The release waits until both pictures were handed over: handing one to
  // an encoder already gone would be the test's fault, not the encoder's.
  std::promise<void> submitted;
  auto bothSubmitted = submitted.get_future().share();
  auto created = VideoEncoder::create(kWidth, kHeight, [&, bothSubmitted](VideoPacket p) {
    ++calls;
    bothSubmitted.wait_for(5s);
    encoder.reset();
    done.add(std::move(p));
  });
  ASSERT_TRUE(created);
  encoder = std::move(*created);
  VideoEncoder* raw = encoder.get();
  raw->encode(makeTestPicture(kWidth, kHeight, 0), 0us, true);
  raw->encode(makeTestPicture(kWidth, kHeight, 1), 1us, false);
  submitted.set_value();
  ASSERT_TRUE(done.waitFor(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 1);
}

TEST_F(EncoderTest, RejectsOddOrEmptySizesAndIgnoresPicturesOfAnotherSize) {
  for (const auto& [w, h] : {std::pair{0, 240}, {321, 240}, {320, 239}, {-2, 2}}) {
    EXPECT_FALSE(VideoEncoder::create(w, h, [](VideoPacket) {}).ok()) << w << "x" << h;
  }
  PacketCollector collector;
  auto encoder = make(collector, EncoderPreference::h264);
  ASSERT_TRUE(encoder);
  encoder->encode(makeTestPicture(640, 360, 0), 0us, true);
  encoder->encode(makeTestPicture(kWidth, kHeight, 0), 1us, true);
  ASSERT_TRUE(collector.waitFor(1));
  EXPECT_EQ(encoder->stats().framesSubmitted, 1u);
}

TEST_F(EncoderTest, BackloggedPicturesAreDroppedButAForcedKeyframeSurvives) {
  PacketCollector collector;
  std::mutex gate;
  std::unique_lock hold(gate);
  auto encoder = VideoEncoder::create(kWidth, kHeight, [&](VideoPacket p) {
    std::lock_guard wait(gate);
    collector.add(std::move(p));
  });
  ASSERT_TRUE(encoder);
  auto& e = **encoder;
  e.encode(makeTestPicture(kWidth, kHeight, 0), 0us, true);
  // Wait until the first picture is being delivered (blocked on the gate).
  while (e.stats().packetsDelivered == 0) std::this_thread::sleep_for(1ms);
  // Behind a slow picture only the newest waits: 1 (whose key frame passes
  // on) and 2 are dropped, 3 is encoded next, as a key frame.
  e.encode(makeTestPicture(kWidth, kHeight, 1), 1ms, true);
  e.encode(makeTestPicture(kWidth, kHeight, 2), 2ms, false);
  e.encode(makeTestPicture(kWidth, kHeight, 3), 3ms, false);
  hold.unlock();
  ASSERT_TRUE(collector.waitFor(2));
  e.encode(makeTestPicture(kWidth, kHeight, 4), 4ms, false);
  ASSERT_TRUE(collector.waitFor(3));
  const auto packets = collector.packets();
  EXPECT_EQ(e.stats().framesDropped, 2u);
  EXPECT_TRUE(packets[1].isKeyframe);
  EXPECT_FALSE(packets[2].isKeyframe);
  EXPECT_EQ(packets.size(), 3u);
}

// Busy content (every pixel changes every frame), as scrolled pages are:
// the frames a rate cap has to shrink.
Nv12Frame makeNoisyPicture(int width, int height, int frameIndex) {
  Nv12Frame frame = makeTestPicture(width, height, frameIndex);
  std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(frameIndex);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = frame.luma() + static_cast<std::ptrdiff_t>(y) * frame.lumaStride();
    for (int x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      row[x] = static_cast<std::uint8_t>(16 + state % 220);
    }
  }
  return frame;
}

TEST_F(EncoderTest, ALowerBitRateTakesEffectAtTheNextFrameAndCapsTheKeyFrameToItsBuffer) {
  PacketCollector collector;
  auto encoder = make(collector, EncoderPreference::h264);
  ASSERT_TRUE(encoder);
  EXPECT_EQ(encoder->targetBitRate(), encoder->bitRate());
  const auto encodeOne = [&](int index, bool key) {
    encoder->encode(makeNoisyPicture(kWidth, kHeight, index), std::chrono::microseconds(index * 16667), key);
    EXPECT_TRUE(collector.waitFor(static_cast<std::size_t>(index + 1)));
    return collector.packets().back();
  };
  const VideoPacket full = encodeOne(0, true);
  ASSERT_TRUE(full.isKeyframe);

  constexpr std::int64_t kLow = 400'000;
  const std::size_t buffer = kLow * VideoEncoder::kBufferTime.count() / 1000 / 8;  // 2.5 kB
  // Without the lower rate a key frame of this content is several buffers.
  ASSERT_GT(full.avcc.size(), 3 * buffer);
  encoder->setBitRate(kLow);
  EXPECT_EQ(encoder->targetBitRate(), kLow);
  const VideoPacket capped = encodeOne(1, true);
  ASSERT_TRUE(capped.isKeyframe);
  // The rate control may overshoot a little at its fastest preset.
  EXPECT_LE(capped.avcc.size(), buffer + buffer / 2);
  std::size_t deltas = 0;
  for (int i = 2; i < 32; ++i) deltas += encodeOne(i, false).avcc.size();
  // About the lower rate over half a second (at 60 pictures per second).
  EXPECT_LE(deltas, 2 * kLow / 8 / 2);

  // Never above the rate it opened with; back up within a few frames (the
  // buffer refills at the new rate).
  encoder->setBitRate(encoder->bitRate() * 2);
  EXPECT_EQ(encoder->targetBitRate(), encoder->bitRate());
  for (int i = 32; i < 40; ++i) encodeOne(i, false);
  EXPECT_GT(encodeOne(40, false).avcc.size(), 3 * buffer);
}

}  // namespace
}  // namespace corvalin
