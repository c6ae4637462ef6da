// The streamer with the real encoder, sender, reassembler and decoder:
// pictures from a scripted capture source come out of the device side as
// the same pictures, a resize starts a new key frame the device can decode
// on its own, and a congested sender gets nothing until it drains.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "fake_window_system.h"
#include "media/capture_streamer.h"
#include "media/fake_capture_source.h"
#include "media/test_pictures.h"
#include "media/video_datagram.h"
#include "media/video_decoder.h"
#include "media/video_reassembler.h"
#include "media/video_sender.h"
#include "protocol/fake_datagram_flow.h"
#include "virtual_runtime.h"

namespace corvalin::testing {
namespace {

using namespace std::chrono_literals;

class CapturePipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::string folder = [] {
      char pattern[] = "/tmp/corvalin-pipeline-XXXXXX";
      return std::string(mkdtemp(pattern));
    }();
    setenv("XDG_STATE_HOME", folder.c_str(), 1);
  }

  void SetUp() override {
    windows->setScreens({Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1, "screen"}});
    windows->addWindow(fakeWindow(7, 42, {0, 0, 320, 240}, "Editor"));
    source->content.displays = {{1, {0, 0, 1920, 1080}, 1}};
    source->content.applications = {{42}};
    flow->setAutoComplete(true);
    streamer = CaptureStreamer::forWindow(*lookUpWindow(*windows, 7),
                                          {source, windows, runtime.runtime(), videoEncoderFactory()});
    streamer->onPacket = [sender = sender](VideoPacket packet) { sender->send(packet); };
    streamer->isCongested = [sender = sender] { return sender->isCongested(); };
    std::optional<Result<void>> started;
    streamer->start([&](Result<void> result) { started = std::move(result); });
    runtime.runUntilIdle();
    ASSERT_TRUE(started && started->ok());
    reassembler.onFrame = [this](std::uint32_t, VideoPacket packet) {
      auto pictures = decoder.decode(packet);
      ASSERT_TRUE(pictures.ok()) << pictures.error().text;
      for (auto& picture : pictures.value()) decoded.push_back(std::move(picture));
    };
  }

  // Frames whose every datagram reached the flow so far. The sender's own
  // counters count a frame as soon as it starts fragmenting it, while the
  // encoder thread may still be handing its datagrams on.
  std::int64_t handedOn() const {
    std::int64_t frames = 0;
    for (const auto& datagram : flow->sent()) {
      const auto header = parseFragmentHeader(datagram);
      if (header && header->index + 1 == header->count) ++frames;
    }
    return frames;
  }

  // Feeds what the sender sent so far to the device side, once the encoder
  // has handed on `frames` frames in all.
  void receive(std::int64_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (handedOn() < frames && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(handedOn(), frames);
    auto sent = flow->sent();
    for (std::size_t i = received; i < sent.size(); ++i) reassembler.receive(sent[i]);
    received = sent.size();
  }

  void deliver(int width, int height, int index) {
    ASSERT_TRUE(source->deliver(capture::Frame{makeTestPicture(width, height, index)}));
    runtime.runUntilIdle();
  }

  VirtualRuntime runtime;
  std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<FakeCaptureSource> source = std::make_shared<FakeCaptureSource>();
  std::shared_ptr<FakeDatagramFlow> flow = std::make_shared<FakeDatagramFlow>();
  std::shared_ptr<VideoSender> sender = VideoSender::create(flow);
  CaptureStreamer::Ptr streamer;
  VideoReassembler reassembler;
  VideoDecoder decoder;
  std::vector<DecodedFrame> decoded;
  std::size_t received = 0;
};

TEST_F(CapturePipelineTest, PicturesArriveDecodedAndAResizeStartsAKeyFrame) {
  for (int i = 0; i < 3; ++i) {
    deliver(320, 240, i);
    receive(i + 1);
  }
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded.back().width, 320);
  EXPECT_GT(psnr(makeTestPicture(320, 240, 2), decoded.back()), 30.0);

  // The window grows; a device that joined only now decodes from here on.
  windows->window(7)->frame = {0, 0, 480, 360};
  runtime.advance(250ms);
  ASSERT_EQ(source->lastStream()->configuration.width, 480);
  VideoReassembler::Options options;
  options.firstFrameID = 4;  // this device hears nothing before the new frame
  VideoReassembler late([] { return Clock::now(); }, options);
  VideoDecoder lateDecoder;
  std::vector<DecodedFrame> lateDecoded;
  late.onFrame = [&](std::uint32_t, VideoPacket packet) {
    auto pictures = lateDecoder.decode(packet);
    ASSERT_TRUE(pictures.ok());
    for (auto& p : pictures.value()) lateDecoded.push_back(std::move(p));
  };
  late.onLoss = [](std::uint32_t) {};
  const auto before = flow->sent().size();
  deliver(480, 360, 3);
  receive(4);
  auto sent = flow->sent();
  ASSERT_GT(sent.size(), before);
  for (std::size_t i = before; i < sent.size(); ++i) late.receive(sent[i]);
  ASSERT_EQ(lateDecoded.size(), 1u);
  EXPECT_EQ(lateDecoded[0].width, 480);
  ASSERT_EQ(decoded.size(), 4u);
  EXPECT_EQ(decoded.back().width, 480);
  EXPECT_GT(psnr(makeTestPicture(480, 360, 3), decoded.back()), 30.0);
}

TEST_F(CapturePipelineTest, CongestionHoldsTheNewestPictureUntilThePollAfterItDrains) {
  deliver(320, 240, 0);
  receive(1);
  flow->setAutoComplete(false);
  // Four frames whose datagrams never complete: the sender is congested.
  for (int i = 1; i <= 4; ++i) {
    deliver(320, 240, i);
    receive(i + 1);
  }
  ASSERT_TRUE(sender->isCongested());
  deliver(320, 240, 5);
  deliver(320, 240, 6);
  runtime.advance(250ms);
  std::this_thread::sleep_for(200ms);  // an encode would have reached the sender by now
  EXPECT_EQ(handedOn(), 5);
  flow->completeAll();
  flow->setAutoComplete(true);
  runtime.advance(250ms);
  receive(6);
  ASSERT_EQ(decoded.size(), 6u);
  EXPECT_GT(psnr(makeTestPicture(320, 240, 6), decoded.back()), 30.0);
  EXPECT_LT(psnr(makeTestPicture(320, 240, 5), decoded.back()), psnr(makeTestPicture(320, 240, 6), decoded.back()));
}

}  // namespace
}  // namespace corvalin::testing
