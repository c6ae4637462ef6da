#include "media/video_sender.h"

#include <gtest/gtest.h>

#include <thread>

#include "media/video_datagram.h"
#include "protocol/fake_datagram_flow.h"

namespace corvalin {
namespace {

using testing::FakeDatagramFlow;

// A packet whose frame record is exactly `recordSize` bytes long (no
// parameter sets: 2 bytes of head, then one NAL unit).
VideoPacket packetWithRecordSize(std::size_t recordSize, bool keyframe = false) {
  VideoPacket p;
  p.isKeyframe = keyframe;
  const std::size_t unit = recordSize - 2 - 4;
  p.avcc = {static_cast<std::uint8_t>(unit >> 24), static_cast<std::uint8_t>(unit >> 16),
            static_cast<std::uint8_t>(unit >> 8), static_cast<std::uint8_t>(unit)};
  for (std::size_t i = 0; i < unit; ++i) p.avcc.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  return p;
}

Bytes joinedPayloads(const std::vector<Bytes>& datagrams) {
  Bytes record;
  for (const Bytes& d : datagrams) record.insert(record.end(), d.begin() + kFragmentHeaderSize, d.end());
  return record;
}

TEST(VideoSender, FragmentPayloadSizeFollowsTheUsableDatagramSize) {
  const std::pair<std::optional<std::size_t>, std::size_t> table[] = {
      {std::nullopt, 1190}, {0, 1190},    {1, 246},     {200, 246},   {256, 246},    {257, 247},
      {1350, 1340},         {1400, 1390}, {1401, 1390}, {2000, 1390}, {65527, 1390},
  };
  for (const auto& [usable, payload] : table) {
    EXPECT_EQ(fragmentPayloadSize(usable), payload) << (usable ? std::to_string(*usable) : "missing");
  }
}

TEST(VideoSender, CutsFramesIntoFragmentsThatFitTheFlow) {
  for (const std::optional<std::size_t> usable : {std::optional<std::size_t>(1350), std::optional<std::size_t>(2000),
                                                  std::optional<std::size_t>(200), std::optional<std::size_t>()}) {
    auto flow = std::make_shared<FakeDatagramFlow>(usable);
    auto sender = VideoSender::create(flow);
    const std::size_t p = fragmentPayloadSize(usable);
    const VideoPacket packet = packetWithRecordSize(5 * p + 17, true);
    sender->send(packet);
    const auto sent = flow->sent();
    ASSERT_EQ(sent.size(), 6u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const auto header = parseFragmentHeader(sent[i]);
      ASSERT_TRUE(header);
      EXPECT_EQ(*header, (FragmentHeader{true, 1, static_cast<std::uint16_t>(i), 6}));
      EXPECT_EQ(sent[i].size(), kFragmentHeaderSize + (i < 5 ? p : 17));
      EXPECT_LE(sent[i].size(), 1400u);
    }
    EXPECT_EQ(joinedPayloads(sent), *packet.serialized());
  }
}

TEST(VideoSender, RecordOfExactlyOnePayloadIsOneDatagram) {
  auto flow = std::make_shared<FakeDatagramFlow>(1350);
  auto sender = VideoSender::create(flow);
  sender->send(packetWithRecordSize(1340));
  sender->send(packetWithRecordSize(1341));
  const auto sent = flow->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(*parseFragmentHeader(sent[0]), (FragmentHeader{false, 1, 0, 1}));
  EXPECT_EQ(*parseFragmentHeader(sent[1]), (FragmentHeader{false, 2, 0, 2}));
  EXPECT_EQ(*parseFragmentHeader(sent[2]), (FragmentHeader{false, 2, 1, 2}));
  EXPECT_EQ(sent[2].size(), kFragmentHeaderSize + 1);
}

TEST(VideoSender, ParameterSetsSpanFragmentBoundaries) {
  auto flow = std::make_shared<FakeDatagramFlow>(200);  // 246-byte payloads
  auto sender = VideoSender::create(flow);
  VideoPacket p = packetWithRecordSize(900, true);
  p.parameterSets = {Bytes(300, 0x67), Bytes(10, 0x68)};
  sender->send(p);
  EXPECT_EQ(joinedPayloads(flow->sent()), *p.serialized());
}

TEST(VideoSender, FrameIdsStartAtOneAndWrapToZero) {
  auto flow = std::make_shared<FakeDatagramFlow>();
  auto sender = VideoSender::create(flow);
  sender->send(packetWithRecordSize(10));
  sender->setNextFrameIDForTesting(4294967295u);
  sender->send(packetWithRecordSize(10));
  sender->send(packetWithRecordSize(10));
  const auto sent = flow->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(parseFragmentHeader(sent[0])->frameID, 1u);
  EXPECT_EQ(parseFragmentHeader(sent[1])->frameID, 4294967295u);
  EXPECT_EQ(parseFragmentHeader(sent[2])->frameID, 0u);
}

TEST(VideoSender, CongestionCountsFramesUntilTheirLastFragmentCompletes) {
  auto flow = std::make_shared<FakeDatagramFlow>(1350);
  auto sender = VideoSender::create(flow);
  for (int i = 0; i < 3; ++i) sender->send(packetWithRecordSize(2000));  // 2 fragments each
  EXPECT_FALSE(sender->isCongested());
  sender->send(packetWithRecordSize(100));
  EXPECT_TRUE(sender->isCongested());
  EXPECT_EQ(sender->counters().inFlight, 4);

  // The first frame's first fragment fails: still in flight.
  ASSERT_TRUE(flow->completeNext(Error{kTransportErrorDomain, 1, "too large"}));
  EXPECT_TRUE(sender->isCongested());
  // Its last fragment fails too: the frame is done (sent, with errors).
  ASSERT_TRUE(flow->completeNext(Error{kTransportErrorDomain, 1, "too large"}));
  EXPECT_FALSE(sender->isCongested());
  EXPECT_EQ(sender->statsText(), "1 frames sent, 2 send errors");

  EXPECT_EQ(flow->completeAll(), 5u);
  const auto c = sender->counters();
  EXPECT_EQ(c.inFlight, 0);
  EXPECT_EQ(c.framesSent, 4);
  EXPECT_EQ(c.sendErrors, 2);
  EXPECT_EQ(sender->statsText(), "4 frames sent, 2 send errors");
}

TEST(VideoSender, CompletionsAfterTheSenderIsGoneChangeNothing) {
  auto flow = std::make_shared<FakeDatagramFlow>();
  auto sender = VideoSender::create(flow);
  sender->send(packetWithRecordSize(3000));
  sender.reset();
  EXPECT_EQ(flow->completeAll(Error{kTransportErrorDomain, 2, "gone"}), 3u);
}

TEST(VideoSender, UnsendableFrameUsesAnIdButSendsNothing) {
  auto flow = std::make_shared<FakeDatagramFlow>(200);  // 246-byte payloads
  auto sender = VideoSender::create(flow);
  VideoPacket tooManySets = packetWithRecordSize(100, true);
  tooManySets.parameterSets.assign(256, Bytes{0x67});
  sender->send(tooManySets);
  // 65536 fragments of 246 bytes.
  sender->send(packetWithRecordSize(65536 * 246));
  EXPECT_TRUE(flow->sent().empty());
  // Exactly 65535 fragments still go out.
  sender->send(packetWithRecordSize(65535 * 246));
  EXPECT_EQ(flow->sent().size(), 65535u);
  EXPECT_EQ(parseFragmentHeader(flow->sent().back())->frameID, 3u);
  const auto c = sender->counters();
  EXPECT_EQ(c.framesDropped, 2);
  EXPECT_EQ(c.inFlight, 1);
  EXPECT_EQ(c.nextFrameID, 4u);
}

TEST(VideoSender, CountersStayConsistentWithCompletionsOnOtherThreads) {
  auto flow = std::make_shared<FakeDatagramFlow>(1350);
  auto sender = VideoSender::create(flow);
  std::atomic<bool> done{false};
  std::thread completer([&] {
    while (!done) flow->completeAll();
  });
  std::thread sender2([&] {
    for (int i = 0; i < 200; ++i) sender->send(packetWithRecordSize(3000));
  });
  for (int i = 0; i < 200; ++i) sender->send(packetWithRecordSize(1000));
  sender2.join();
  done = true;
  completer.join();
  flow->completeAll();
  const auto c = sender->counters();
  EXPECT_EQ(c.inFlight, 0);
  EXPECT_EQ(c.framesSent, 400);
  EXPECT_EQ(c.nextFrameID, 401u);
}

}  // namespace
}  // namespace corvalin
