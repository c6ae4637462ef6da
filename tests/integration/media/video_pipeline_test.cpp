// Pictures → encoder → frame record → datagrams → (a network that loses,
// reorders and repeats) → reassembler → decoder, compared with the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "media/annex_b_writer.h"
#include "media/test_pictures.h"
#include "media/video_decoder.h"
#include "media/video_encoder.h"
#include "media/video_reassembler.h"
#include "media/video_sender.h"
#include "protocol/fake_datagram_flow.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;
using testing::FakeDatagramFlow;
using testing::makeTestPicture;
using testing::PacketCollector;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class VideoPipelineTest : public ::testing::TestWithParam<EncoderPreference> {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("corvalin-media-it-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::unique_ptr<VideoEncoder> makeEncoder(VideoEncoder::PacketHandler handler) {
    VideoEncoderOptions options;
    options.preference = GetParam();
    auto encoder = VideoEncoder::create(kWidth, kHeight, std::move(handler), options);
    if (!encoder) {
      ADD_FAILURE() << encoder.error().text;
      return nullptr;
    }
    EXPECT_EQ((*encoder)->isHEVC(), GetParam() == EncoderPreference::hevc);
    return std::move(*encoder);
  }

  std::filesystem::path folder_;
};

TEST_P(VideoPipelineTest, SurvivesLossReorderingDuplicationAndIdWrap) {
  constexpr int kFrames = 48;
  constexpr std::uint32_t kFirstID = 4294967280u;  // wraps after 16 frames
  auto flow = std::make_shared<FakeDatagramFlow>(1200);
  flow->setAutoComplete(true);
  auto sender = VideoSender::create(flow);
  sender->setNextFrameIDForTesting(kFirstID);

  PacketCollector collector;
  auto encoder = makeEncoder([&](VideoPacket p) {
    sender->send(p);  // on the encoder's thread, as in the host
    collector.add(std::move(p));
  });
  ASSERT_TRUE(encoder);

  VideoReassemblerOptions options;
  options.firstFrameID = kFirstID;
  TimePoint now{};
  VideoReassembler reassembler([&] { return now; }, options);
  VideoDecoder decoder;
  KeyframeRequestThrottle throttle;
  std::vector<Nv12Frame> sources;
  std::map<int, double> quality;  // frame index → PSNR
  std::uint32_t lost = 0;
  bool keyframeRequested = false;
  reassembler.onFrame = [&](std::uint32_t id, VideoPacket packet) {
    const int index = static_cast<int>(id - kFirstID);
    auto decoded = decoder.decode(packet);
    ASSERT_TRUE(decoded.ok()) << "frame " << index << ": " << decoded.error().text;
    ASSERT_EQ(decoded->size(), 1u) << "frame " << index;
    quality[index] = testing::psnr(sources.at(static_cast<std::size_t>(index)), decoded->front());
  };
  // As the device does: ask for a key frame on a loss and, while one is
  // still needed, again on its periodic tick, at most every 250 ms.
  bool hadLoss = false;
  auto maybeRequest = [&] {
    if (hadLoss && reassembler.needsKeyframe() && throttle.shouldRequest(now)) keyframeRequested = true;
  };
  reassembler.onLoss = [&](std::uint32_t n) {
    lost += n;
    hadLoss = true;
    maybeRequest();
  };

  // The network: frame 20 loses one fragment, frame 30 is lost whole,
  // frames 5 and 6 arrive swapped, every frame's fragments are shuffled and
  // a few repeated.
  std::mt19937 random(42);
  std::vector<Bytes> heldBack;
  std::size_t delivered = 0;
  std::vector<int> keyframes;
  for (int i = 0; i < kFrames; ++i) {
    sources.push_back(makeTestPicture(kWidth, kHeight, i));
    const bool force = i == 0 || keyframeRequested;
    keyframeRequested = false;
    encoder->encode(sources.back(), std::chrono::microseconds(i * 16667), force);
    ASSERT_TRUE(collector.waitFor(static_cast<std::size_t>(i + 1)));
    if (collector.packets().back().isKeyframe) keyframes.push_back(i);

    auto all = flow->sent();
    std::vector<Bytes> datagrams(all.begin() + static_cast<std::ptrdiff_t>(delivered), all.end());
    delivered = all.size();
    ASSERT_FALSE(datagrams.empty());
    std::shuffle(datagrams.begin(), datagrams.end(), random);
    const Bytes repeated = datagrams[datagrams.size() / 2];
    datagrams.push_back(datagrams[0]);
    datagrams.insert(datagrams.begin() + 1, repeated);
    if (i == 20) {
      const Bytes dropped = datagrams[0];
      datagrams.erase(std::remove(datagrams.begin(), datagrams.end(), dropped), datagrams.end());
    }
    if (i == 30) datagrams.clear();
    if (i == 5) {
      heldBack = std::move(datagrams);
      continue;
    }
    for (const Bytes& d : datagrams) reassembler.receive(d);
    if (i == 6) {
      for (const Bytes& d : heldBack) reassembler.receive(d);
    }
    now += 16ms;
    maybeRequest();
  }
  now += 1s;
  reassembler.expire();

  EXPECT_EQ(lost, 2u);
  ::testing::Message keys;
  for (int k : keyframes) keys << k << " ";
  SCOPED_TRACE(keys);
  // Everything but the lost frames and the delta frames after each loss
  // (until the key frame it asked for) was decoded, at full quality.
  ASSERT_GE(keyframes.size(), 3u);
  EXPECT_EQ(keyframes[0], 0);
  std::set<int> expected;
  for (int i = 0; i < kFrames; ++i) expected.insert(i);
  for (int lostFrame : {20, 30}) {
    const int recovery = *std::find_if(keyframes.begin(), keyframes.end(), [&](int k) { return k > lostFrame; });
    // Noticed when a frame 8 newer completes, answered within 250 ms.
    EXPECT_LE(recovery, lostFrame + 8 + 17) << "key frame request answered late";
    for (int i = lostFrame; i < recovery; ++i) expected.erase(i);
  }
  std::set<int> decoded;
  double lowest = 100;
  for (const auto& [index, db] : quality) {
    decoded.insert(index);
    lowest = std::min(lowest, db);
    EXPECT_GE(db, 35.0) << "frame " << index;
  }
  RecordProperty("lowestPSNR", std::to_string(lowest));
  std::printf("lowest PSNR of %zu decoded frames: %.1f dB\n", quality.size(), lowest);
  EXPECT_EQ(decoded, expected);
  EXPECT_EQ(sender->counters().framesSent, kFrames);
  EXPECT_EQ(sender->counters().inFlight, 0);
}

std::string run(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
  return output;
}

TEST_P(VideoPipelineTest, AnnexBFileIsReadableByFfprobe) {
  PacketCollector collector;
  auto encoder = makeEncoder([&](VideoPacket p) { collector.add(std::move(p)); });
  ASSERT_TRUE(encoder);
  for (int i = 0; i < 12; ++i) {
    encoder->encode(makeTestPicture(kWidth, kHeight, i), std::chrono::microseconds(i * 16667), i == 0 || i == 7);
    ASSERT_TRUE(collector.waitFor(static_cast<std::size_t>(i + 1)));
  }
  const bool hevc = GetParam() == EncoderPreference::hevc;
  const auto path = folder_ / (hevc ? "stream.hevc" : "stream.h264");
  auto writer = AnnexBWriter::open(path);
  ASSERT_TRUE(writer.ok());
  VideoPacket otherCodec = collector.packets()[0];
  otherCodec.isHEVC = !otherCodec.isHEVC;
  for (const auto& p : collector.packets()) ASSERT_TRUE((*writer)->write(p).ok());
  EXPECT_FALSE((*writer)->write(otherCodec).ok());
  EXPECT_EQ((*writer)->framesWritten(), 12u);
  writer->reset();

  const std::string probe =
      run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
          "stream=codec_name,width,height,nb_read_frames -of default=nw=1 '" +
          path.string() + "'");
  EXPECT_NE(probe.find(hevc ? "codec_name=hevc" : "codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=12"), std::string::npos) << probe;
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoPipelineTest, ::testing::Values(EncoderPreference::h264, EncoderPreference::hevc),
                         [](const auto& info) { return info.param == EncoderPreference::hevc ? "HEVC" : "H264"; });

}  // namespace
}  // namespace corvalin
