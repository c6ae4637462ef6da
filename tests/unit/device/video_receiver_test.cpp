#include "device/video_receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "media/test_pictures.h"
#include "media/video_datagram.h"
#include "media/video_encoder.h"
#include "media/video_sender.h"
#include "protocol/fake_datagram_flow.h"

namespace corvalin::device {
namespace {

using namespace std::chrono_literals;

// The datagrams of `count` encoded 320 × 240 pictures, frame by frame.
std::vector<std::vector<Bytes>> encodedFrames(int count) {
  testing::PacketCollector collector;
  VideoEncoderOptions options;
  options.preference = EncoderPreference::h264;
  auto encoder = VideoEncoder::create(
      320, 240, [&](VideoPacket p) { collector.add(std::move(p)); }, options);
  if (!encoder) return {};
  auto flow = std::make_shared<testing::FakeDatagramFlow>();
  auto sender = VideoSender::create(flow);
  std::vector<std::vector<Bytes>> frames;
  for (int i = 0; i < count; ++i) {
    (*encoder)->encode(testing::makeTestPicture(320, 240, i), std::chrono::microseconds(i * 16667), i == 0);
    if (!collector.waitFor(static_cast<std::size_t>(i + 1))) return {};
    const std::size_t before = flow->sent().size();
    sender->send(collector.packets().back());
    const auto sent = flow->sent();
    frames.emplace_back(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end());
  }
  return frames;
}

long long field(const std::string& line, const std::string& name) {
  const auto at = line.find("\"" + name + "\":");
  if (at == std::string::npos) return -1;
  return std::stoll(line.substr(at + name.size() + 3));
}

// Asks `done` (which may have effects) until it says yes, for up to 5 s.
template <typename Predicate>
bool waitUntil(Predicate done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(VideoReceiver, FrameLinesCarryEachFramesDeviceStagesInOrder) {
  const auto frames = encodedFrames(3);
  ASSERT_EQ(frames.size(), 3u);
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  {
    VideoReceiver::Options options;
    options.frameLines = true;
    options.out = out;
    auto receiver = VideoReceiver::create(options);
    ASSERT_TRUE(receiver);
    for (const auto& datagrams : frames) {
      for (const auto& datagram : datagrams) {
        (*receiver)->receive(datagram);
        std::this_thread::sleep_for(1ms);  // the datagrams of a frame arrive apart
      }
    }
    ASSERT_TRUE(waitUntil([&] { return (*receiver)->stats().decoded == 3; }));
  }
  std::rewind(out);
  std::vector<std::string> lines;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) lines.emplace_back(buffer);
  std::fclose(out);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(field(lines[i], "index"), static_cast<long long>(i));
    const long long first = field(lines[i], "first"), received = field(lines[i], "received");
    const long long decodeStart = field(lines[i], "decodeStart"), decoded = field(lines[i], "decoded");
    ASSERT_GT(first, 0);
    EXPECT_LE(first, received);
    EXPECT_LE(received, decodeStart);
    EXPECT_LE(decodeStart, decoded);
    // A frame of several datagrams spreads over the time they took to come.
    if (frames[i].size() > 1) {
      EXPECT_GT(received, first);
    }
  }
}

TEST(VideoReceiver, AsksForAKeyFrameOnlyOnceSomethingArrivedAndWasLost) {
  const auto frames = encodedFrames(2);
  ASSERT_EQ(frames.size(), 2u);
  auto receiver = VideoReceiver::create({});
  ASSERT_TRUE(receiver);
  // Nothing arrived yet: the stream's first key frame is on its way.
  std::this_thread::sleep_for(350ms);
  EXPECT_FALSE((*receiver)->takeKeyframeRequest());
  // The key frame never comes, only the frame after it: the loss shows and
  // a key frame is asked for.
  for (const auto& datagram : frames[1]) (*receiver)->receive(datagram);
  EXPECT_TRUE(waitUntil([&] { return (*receiver)->takeKeyframeRequest(); }));
  EXPECT_EQ((*receiver)->stats().decoded, 0u);
}

// The rate is over the time the stream ran: a still window's two pictures
// a few milliseconds apart are not hundreds per second.
TEST(VideoReceiver, RateCountsTheWholeStreamAndNeedsASecondOfIt) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  struct Case {
    const char* name;
    std::uint64_t decoded;
    std::int64_t lastNanos, endNanos;
    double fps;
  };
  const Case cases[] = {
      {"two pictures 7 ms apart in a 4 s stream", 2, 7'000'000, 4 * kSecond, 0.25},
      {"60 a second for 4 s", 241, 4 * kSecond, 4 * kSecond, 60},
      {"one picture", 1, 0, 4 * kSecond, 0},
      {"under a second: too little to tell", 30, kSecond / 2, kSecond / 2, 0},
  };
  for (const auto& c : cases) {
    VideoReceiver::Stats stats;
    stats.decoded = c.decoded;
    stats.firstNanos = 10 * kSecond;
    stats.lastNanos = stats.firstNanos + c.lastNanos;
    stats.bytes = 500'000;
    const auto rate = streamRate(stats, stats.firstNanos + c.endNanos);
    EXPECT_DOUBLE_EQ(rate.fps, c.fps) << c.name;
    if (c.fps > 0) {
      EXPECT_DOUBLE_EQ(rate.kbps, 500'000 * 8 / (c.endNanos / 1e9) / 1000) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvalin::device
