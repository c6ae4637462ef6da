#include "media/video_reassembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "media/video_datagram.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;

VideoPacket frame(bool keyframe, std::uint8_t tag, std::size_t size = 3000) {
  VideoPacket p;
  p.isKeyframe = keyframe;
  if (keyframe) p.parameterSets = {{0x67, 0x64}, {0x68, 0xEE}};
  const std::size_t unit = size - 4;
  p.avcc = {static_cast<std::uint8_t>(unit >> 24), static_cast<std::uint8_t>(unit >> 16),
            static_cast<std::uint8_t>(unit >> 8), static_cast<std::uint8_t>(unit)};
  p.avcc.push_back(tag);
  p.avcc.resize(size, tag);
  return p;
}

std::vector<Bytes> cut(std::uint32_t id, const Bytes& record, bool keyframe, std::size_t payload = 1000) {
  const std::size_t count = (record.size() + payload - 1) / payload;
  std::vector<Bytes> datagrams;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = i * payload, end = std::min(record.size(), begin + payload);
    Bytes d(kFragmentHeaderSize);
    writeFragmentHeader({keyframe, id, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(count)}, d.data());
    d.insert(d.end(), record.begin() + begin, record.begin() + end);
    datagrams.push_back(std::move(d));
  }
  return datagrams;
}

std::vector<Bytes> cut(std::uint32_t id, const VideoPacket& p) {
  return cut(id, *p.serialized(), p.isKeyframe);
}

struct Harness {
  TimePoint now{std::chrono::hours(1)};
  VideoReassembler reassembler;
  std::vector<std::uint32_t> delivered;
  std::vector<VideoPacket> packets;
  std::vector<std::uint32_t> losses;

  explicit Harness(VideoReassemblerOptions options = {}) : reassembler([this] { return now; }, options) {
    reassembler.onFrame = [this](std::uint32_t id, VideoPacket p) {
      delivered.push_back(id);
      packets.push_back(std::move(p));
    };
    reassembler.onLoss = [this](std::uint32_t n) { losses.push_back(n); };
  }
  void feed(const std::vector<Bytes>& datagrams) {
    for (const Bytes& d : datagrams) reassembler.receive(d);
  }
  std::uint32_t lostTotal() const {
    std::uint32_t n = 0;
    for (auto l : losses) n += l;
    return n;
  }
};

TEST(VideoReassembler, JoinsFragmentsInAnyOrderAndIgnoresDuplicates) {
  Harness h;
  const VideoPacket key = frame(true, 1, 4500);
  auto datagrams = cut(1, key);
  ASSERT_EQ(datagrams.size(), 5u);
  std::mt19937 random(7);
  std::shuffle(datagrams.begin(), datagrams.end(), random);
  datagrams.push_back(datagrams[2]);
  datagrams.insert(datagrams.begin() + 1, datagrams[0]);
  h.feed(datagrams);
  ASSERT_EQ(h.delivered, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(h.packets[0], key);
  EXPECT_TRUE(h.losses.empty());
  EXPECT_FALSE(h.reassembler.needsKeyframe());
  EXPECT_EQ(h.reassembler.bufferedBytes(), 0u);
  // A late duplicate of a delivered frame is ignored.
  h.feed(cut(1, key));
  EXPECT_EQ(h.delivered.size(), 1u);
}

TEST(VideoReassembler, HoldsFramesBackUntilTheFirstKeyframe) {
  Harness h;
  h.feed(cut(1, frame(false, 1)));
  h.feed(cut(2, frame(true, 2)));
  h.feed(cut(3, frame(false, 3)));
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_TRUE(h.losses.empty());
}

TEST(VideoReassembler, FramesCompletingOutOfOrderAreHandedOnInOrder) {
  Harness h;
  h.feed(cut(1, frame(true, 1)));
  auto second = cut(2, frame(false, 2));
  h.reassembler.receive(second[0]);
  h.feed(cut(3, frame(false, 3)));
  h.feed(cut(4, frame(false, 4)));
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{1}));
  for (std::size_t i = 1; i < second.size(); ++i) h.reassembler.receive(second[i]);
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(h.losses.empty());
}

TEST(VideoReassembler, IncompleteFrameIsLostOnceAFrameEightNewerCompletes) {
  Harness h;
  h.feed(cut(1, frame(true, 1)));
  auto second = cut(2, frame(false, 2));
  h.reassembler.receive(second[0]);  // the rest never arrives
  for (std::uint32_t id = 3; id <= 9; ++id) h.feed(cut(id, frame(false, static_cast<std::uint8_t>(id))));
  EXPECT_TRUE(h.losses.empty());
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{1}));
  h.feed(cut(10, frame(false, 10)));
  EXPECT_EQ(h.losses, (std::vector<std::uint32_t>{1}));
  // 3 … 10 are delta frames after a loss: held back, not delivered.
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(h.reassembler.needsKeyframe());
  h.feed(cut(11, frame(false, 11)));
  h.feed(cut(12, frame(true, 12)));
  h.feed(cut(13, frame(false, 13)));
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{1, 12, 13}));
  EXPECT_FALSE(h.reassembler.needsKeyframe());
  EXPECT_EQ(h.lostTotal(), 1u);
  // Remaining fragments of the lost frame change nothing.
  h.feed(second);
  EXPECT_EQ(h.delivered.size(), 3u);
  EXPECT_EQ(h.reassembler.partialCount(), 0u);
}

TEST(VideoReassembler, StalledFramesAreGivenUpAfter500Milliseconds) {
  Harness h;
  h.feed(cut(1, frame(true, 1)));
  auto second = cut(2, frame(false, 2));
  h.reassembler.receive(second[0]);
  h.now += 500ms;
  h.reassembler.expire();
  EXPECT_TRUE(h.losses.empty());
  h.now += 1ms;
  h.reassembler.expire();
  EXPECT_EQ(h.losses, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(h.reassembler.partialCount(), 0u);
  EXPECT_EQ(h.reassembler.bufferedBytes(), 0u);
}

TEST(VideoReassembler, FramesThatNeverArriveAreLostWhenALaterFrameWaitedTooLong) {
  Harness h;
  h.feed(cut(1, frame(true, 1)));
  h.feed(cut(4, frame(true, 4)));  // 2 and 3 never arrive
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{1}));
  h.now += 501ms;
  h.reassembler.expire();
  EXPECT_EQ(h.losses, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{1, 4}));
  EXPECT_FALSE(h.reassembler.needsKeyframe());  // 4 was a key frame
}

TEST(VideoReassembler, GapsAreCountedOncePerLostFrame) {
  Harness h;
  h.feed(cut(1, frame(true, 1)));
  h.feed(cut(1000, frame(true, 100)));
  // 2 … 992 are 8 or more older than 1000; 993 … 999 still may come.
  EXPECT_EQ(h.lostTotal(), 991u);
  h.feed(cut(995, frame(false, 95)));
  h.now += 501ms;
  h.reassembler.expire();
  EXPECT_EQ(h.lostTotal(), 997u);  // 995 arrived but is held back after the loss
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{1, 1000}));
}

TEST(VideoReassembler, FrameIdsWrapAround) {
  VideoReassemblerOptions options;
  options.firstFrameID = 4294967294u;
  Harness h(options);
  h.feed(cut(4294967294u, frame(true, 1)));
  h.feed(cut(4294967295u, frame(false, 2)));
  auto third = cut(0, frame(false, 3));
  h.feed(cut(1, frame(false, 4)));  // completes before 0
  h.feed(third);
  h.feed(cut(2, frame(false, 5)));
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{4294967294u, 4294967295u, 0, 1, 2}));
  EXPECT_TRUE(h.losses.empty());
  // Ids from before the wrap are old now.
  h.feed(cut(4294967295u, frame(false, 2)));
  EXPECT_EQ(h.delivered.size(), 5u);
}

TEST(VideoReassembler, CorruptRecordCountsAsALoss) {
  Harness h;
  h.feed(cut(1, frame(true, 1)));
  Bytes bad = *frame(false, 2).serialized();
  bad[0] = 0x80;  // reserved flag
  h.feed(cut(2, bad, false));
  Bytes mismatched = *frame(true, 3).serialized();
  h.feed(cut(3, mismatched, false));  // header says delta, record says key
  EXPECT_EQ(h.lostTotal(), 2u);
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{1}));
}

TEST(VideoReassembler, InconsistentFragmentsAreIgnored) {
  Harness h;
  const Bytes record = *frame(true, 1, 2500).serialized();
  auto good = cut(1, record, true);  // 1000, 1000, 508
  ASSERT_EQ(good.size(), 3u);
  auto otherCount = cut(1, record, true, 600);
  auto otherFlag = cut(1, record, false);
  h.reassembler.receive(good[0]);
  h.reassembler.receive(otherCount[1]);  // count 5 instead of 3
  h.reassembler.receive(otherFlag[1]);   // delta byte
  Bytes shortMiddle = good[1];
  shortMiddle.pop_back();
  h.reassembler.receive(shortMiddle);  // non-last fragment of another size
  Bytes longLast = good[2];
  longLast.resize(kFragmentHeaderSize + 1001, 0);
  h.reassembler.receive(longLast);  // last fragment larger than the others
  Bytes badHeader = good[1];
  badHeader[0] = 2;
  h.reassembler.receive(badHeader);
  h.reassembler.receive(Bytes(good[1].begin(), good[1].begin() + kFragmentHeaderSize));  // no payload
  EXPECT_TRUE(h.delivered.empty());
  h.reassembler.receive(good[2]);
  h.reassembler.receive(good[1]);
  EXPECT_EQ(h.delivered, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(h.packets[0], *parseFrameRecord(record));
}

TEST(VideoReassembler, MemoryStaysBoundedUnderAFloodOfHugeFrames) {
  VideoReassemblerOptions options;
  options.maxBufferedBytes = 4u << 20;
  Harness h(options);
  Bytes d(kFragmentHeaderSize + kMaxFragmentPayload, 0x42);
  std::size_t peak = 0;
  for (std::uint32_t id = 1; id < 200; ++id) {
    for (std::uint16_t index = 0; index < 400; ++index) {
      writeFragmentHeader({false, id * 1000, index, 65535}, d.data());
      h.reassembler.receive(d);
      peak = std::max(peak, h.reassembler.bufferedBytes());
      ASSERT_LE(h.reassembler.partialCount(), 16u);
    }
  }
  EXPECT_LE(peak, options.maxBufferedBytes);
  EXPECT_GT(h.lostTotal(), 0u);
  EXPECT_TRUE(h.delivered.empty());
}

TEST(KeyframeRequestThrottle, LetsOneRequestThroughPer250Milliseconds) {
  KeyframeRequestThrottle throttle;
  const TimePoint t0{std::chrono::hours(5)};
  EXPECT_TRUE(throttle.shouldRequest(t0));
  EXPECT_FALSE(throttle.shouldRequest(t0 + 1ms));
  EXPECT_FALSE(throttle.shouldRequest(t0 + 249ms));
  EXPECT_TRUE(throttle.shouldRequest(t0 + 250ms));
  EXPECT_FALSE(throttle.shouldRequest(t0 + 400ms));
  EXPECT_TRUE(throttle.shouldRequest(t0 + 501ms));
}

}  // namespace
}  // namespace corvalin
