// A connection's outgoing datagram queue: bounded, oldest first, stale and
// cancelled datagrams dropped from the front, and every completion run
// exactly once on its flow's queue, batched per flow.
#include "quic/quic_datagram_queue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "manual_queue.h"
#include "quic/quic_errors.h"
#include "quic/quic_loop.h"

namespace corvalin::quic {
namespace {

constexpr ngtcp2_duration kMs = NGTCP2_MILLISECONDS;

// What one completion reported: the datagram's first byte names it.
struct Outcome {
  int id;
  std::optional<int> code;  // none: sent
};

class QuicDatagramQueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<QuicDatagramFlow> makeFlow(const std::shared_ptr<testing::ManualQueue>& on) {
    return std::make_shared<QuicDatagramFlow>(loop, std::weak_ptr<QuicConnection>(), on);
  }
  SendCompletion record(int id) {
    return [this, id](const std::optional<Error>& error) {
      outcomes.push_back(Outcome{id, error ? std::optional<int>(error->code) : std::nullopt});
    };
  }
  bool push(QuicDatagramQueue& datagrams, int id, ngtcp2_tstamp at, const std::shared_ptr<QuicDatagramFlow>& to) {
    return datagrams.push(to, Bytes(10, static_cast<std::uint8_t>(id)), record(id), at);
  }
  bool push(QuicDatagramQueue& datagrams, int id, ngtcp2_tstamp at = 0) { return push(datagrams, id, at, flow); }
  // The outcomes as "id:code" ("id:ok" when sent), in the order they ran.
  std::vector<std::string> ran() {
    queue->drain();
    std::vector<std::string> out;
    for (const auto& outcome : outcomes) {
      out.push_back(std::to_string(outcome.id) + ":" + (outcome.code ? std::to_string(*outcome.code) : "ok"));
    }
    return out;
  }

  QuicLoopPtr loop = QuicLoop::create("test.loop");
  std::shared_ptr<testing::ManualQueue> queue = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<QuicDatagramFlow> flow = makeFlow(queue);
  std::vector<Outcome> outcomes;
};

using Strings = std::vector<std::string>;
const std::string kFull = std::to_string(ENOBUFS);
const std::string kStale = std::to_string(ETIMEDOUT);
const std::string kTooLarge = std::to_string(EMSGSIZE);
const std::string kCancelled = std::to_string(ECANCELED);
const std::string kGone = std::to_string(ENOTCONN);

TEST_F(QuicDatagramQueueTest, WritesOldestFirstAndCompletesInOneTaskOnlyWhenDelivered) {
  QuicDatagramQueue datagrams;
  for (int id = 1; id <= 3; ++id) ASSERT_TRUE(push(datagrams, id));
  for (int id = 1; id <= 3; ++id) {
    ASSERT_FALSE(datagrams.empty());
    EXPECT_EQ(datagrams.front(), Bytes(10, static_cast<std::uint8_t>(id)));
    datagrams.frontSent();
  }
  EXPECT_TRUE(datagrams.empty());
  EXPECT_EQ(queue->pending(), 0u);  // decided, not yet handed over
  datagrams.deliverCompletions();
  EXPECT_EQ(queue->pending(), 1u);  // a burst is one task on the flow's queue
  EXPECT_EQ(ran(), (Strings{"1:ok", "2:ok", "3:ok"}));
  datagrams.deliverCompletions();  // nothing runs twice
  EXPECT_EQ(queue->pending(), 0u);
  EXPECT_EQ(outcomes.size(), 3u);
}

TEST_F(QuicDatagramQueueTest, EachFlowHearsOnItsOwnQueueInItsOwnOrder) {
  auto otherQueue = std::make_shared<testing::ManualQueue>();
  auto other = makeFlow(otherQueue);
  QuicDatagramQueue datagrams;
  push(datagrams, 1, 0, flow);
  push(datagrams, 2, 0, other);
  push(datagrams, 3, 0, flow);
  push(datagrams, 4, 0, other);
  datagrams.frontSent();
  datagrams.frontSent();
  datagrams.dropFront(transportError(EMSGSIZE, "refused"));
  datagrams.frontSent();
  datagrams.deliverCompletions();
  ASSERT_EQ(queue->pending(), 1u);
  ASSERT_EQ(otherQueue->pending(), 1u);
  EXPECT_EQ(ran(), (Strings{"1:ok", "3:" + kTooLarge}));
  otherQueue->drain();
  EXPECT_EQ(ran(), (Strings{"1:ok", "3:" + kTooLarge, "2:ok", "4:ok"}));
}

TEST_F(QuicDatagramQueueTest, AFullQueueRefusesTheNewcomerAndKeepsWhatItHolds) {
  QuicDatagramQueue datagrams(QuicDatagramQueue::Limits{3, 100 * kMs, 3});
  for (int id = 1; id <= 3; ++id) ASSERT_TRUE(push(datagrams, id));
  EXPECT_FALSE(push(datagrams, 4));
  EXPECT_EQ(datagrams.size(), 3u);
  datagrams.deliverCompletions();
  EXPECT_EQ(ran(), (Strings{"4:" + kFull}));
  // Room again once one has left.
  datagrams.frontSent();
  EXPECT_TRUE(push(datagrams, 5));
  datagrams.failAll(connectionGoneError());
  datagrams.deliverCompletions();
  EXPECT_EQ(ran(), (Strings{"4:" + kFull, "1:ok", "2:" + kGone, "3:" + kGone, "5:" + kGone}));
}

TEST_F(QuicDatagramQueueTest, StaleDatagramsLeaveFromTheFrontAtTheirAge) {
  QuicDatagramQueue datagrams;  // 100 ms in the queue at most
  EXPECT_EQ(datagrams.nextExpiry(), UINT64_MAX);
  push(datagrams, 1, 0);
  push(datagrams, 2, 10 * kMs);
  push(datagrams, 3, 50 * kMs);
  EXPECT_EQ(datagrams.nextExpiry(), 100 * kMs);
  datagrams.expire(100 * kMs - 1);
  EXPECT_EQ(datagrams.size(), 3u);
  datagrams.expire(110 * kMs);  // 1 and 2 have had their 100 ms; 3 may still go
  EXPECT_EQ(datagrams.size(), 1u);
  EXPECT_EQ(datagrams.front(), Bytes(10, 3));
  EXPECT_EQ(datagrams.nextExpiry(), 150 * kMs);
  datagrams.deliverCompletions();
  EXPECT_EQ(ran(), (Strings{"1:" + kStale, "2:" + kStale}));
}

// A key frame's fragments (repairable for 300 ms) on a window too small to
// take them at once: dropping the tail at 100 ms would waste the whole key
// frame and everything after it, so they wait as long as they would be
// repaired; a repair waits until its own time is over.
TEST_F(QuicDatagramQueueTest, ADatagramRepairableForLongerWaitsThatLong) {
  QuicDatagramQueue datagrams;  // 100 ms in the queue at most
  datagrams.push(flow, Bytes(10, 1), record(1), 0, 300 * kMs);
  datagrams.push(flow, Bytes(10, 2), record(2), 0, 300 * kMs);
  datagrams.push(flow, Bytes(10, 3), record(3), 0, 50 * kMs);  // shorter: the queue's limit holds
  EXPECT_EQ(datagrams.nextExpiry(), 300 * kMs);
  datagrams.expire(150 * kMs);
  EXPECT_EQ(datagrams.size(), 3u);
  datagrams.frontSent(1, 150 * kMs);
  datagrams.expire(300 * kMs);  // 2 has had its 300 ms; 3 its 100 (behind it)
  EXPECT_TRUE(datagrams.empty());
  // Declared lost at 200 ms, the repair of 1 may wait until 450 ms.
  ASSERT_TRUE(datagrams.lost(1, 200 * kMs));
  EXPECT_EQ(datagrams.nextExpiry(), 450 * kMs);
  datagrams.deliverCompletions();
  EXPECT_EQ(ran(), (Strings{"1:ok", "2:" + kStale, "3:" + kStale}));
}

TEST_F(QuicDatagramQueueTest, ACancelledFlowsDatagramsGoAtOnceWithoutWaitingForTheirAge) {
  auto otherQueue = std::make_shared<testing::ManualQueue>();
  auto other = makeFlow(otherQueue);
  QuicDatagramQueue datagrams;
  push(datagrams, 1, 0, flow);
  push(datagrams, 2, 0, flow);
  push(datagrams, 3, 0, other);
  flow->cancel();
  datagrams.expire(1 * kMs);
  ASSERT_EQ(datagrams.size(), 1u);  // the live flow's datagram stays
  EXPECT_EQ(datagrams.front(), Bytes(10, 3));
  datagrams.deliverCompletions();
  EXPECT_EQ(otherQueue->pending(), 0u);
  EXPECT_EQ(ran(), (Strings{"1:" + kCancelled, "2:" + kCancelled}));
}

TEST_F(QuicDatagramQueueTest, ADatagramNoPacketTakesIsDroppedAfterThreeRefusalsInARow) {
  QuicDatagramQueue datagrams;
  push(datagrams, 1);
  push(datagrams, 2);
  EXPECT_FALSE(datagrams.frontRefused());
  EXPECT_FALSE(datagrams.frontRefused());
  EXPECT_TRUE(datagrams.frontRefused());
  ASSERT_EQ(datagrams.size(), 1u);
  // The next one starts with a clean count.
  EXPECT_FALSE(datagrams.frontRefused());
  datagrams.frontSent();
  datagrams.deliverCompletions();
  EXPECT_EQ(ran(), (Strings{"1:" + kTooLarge, "2:ok"}));
}

TEST_F(QuicDatagramQueueTest, ARefusalNeverEntersTheQueueAndKeepsItsPlaceAmongTheOutcomes) {
  QuicDatagramQueue datagrams;
  push(datagrams, 1);
  datagrams.frontSent();
  datagrams.refuse(flow, record(2), transportError(EMSGSIZE, "datagram larger than 1000 bytes"));
  EXPECT_TRUE(datagrams.empty());
  EXPECT_EQ(datagrams.nextExpiry(), UINT64_MAX);
  datagrams.deliverCompletions();
  EXPECT_EQ(queue->pending(), 1u);
  EXPECT_EQ(ran(), (Strings{"1:ok", "2:" + kTooLarge}));
}

TEST_F(QuicDatagramQueueTest, WhenTheConnectionEndsEveryCompletionRunsOnce) {
  {
    QuicDatagramQueue datagrams;
    push(datagrams, 1);
    push(datagrams, 2);
    push(datagrams, 3);
    datagrams.frontSent();  // decided but not yet delivered
    datagrams.failAll(cancelledError());
    push(datagrams, 4);
    // Dropped without a last flush: what was decided and what is left are
    // still reported.
  }
  EXPECT_EQ(ran(), (Strings{"1:ok", "2:" + kCancelled, "3:" + kCancelled, "4:" + kGone}));
}

TEST_F(QuicDatagramQueueTest, ALostDatagramGoesOutAgainAheadOfNewerOnesWhileFresh) {
  QuicDatagramQueue datagrams;
  datagrams.push(flow, Bytes(10, 1), record(1), 0, 100 * kMs);  // repairable
  datagrams.push(flow, Bytes(10, 2), record(2), 0);             // not
  datagrams.push(flow, Bytes(10, 3), record(3), 0, 100 * kMs);
  datagrams.frontSent(11, 1 * kMs);
  datagrams.frontSent(12, 1 * kMs);
  EXPECT_EQ(datagrams.keptForRepair(), 1u);
  push(datagrams, 4);
  EXPECT_FALSE(datagrams.lost(12, 20 * kMs));  // never kept
  ASSERT_TRUE(datagrams.lost(11, 20 * kMs));
  // The repair leads, with the bytes of the first send; each completion ran once.
  ASSERT_EQ(datagrams.size(), 3u);
  EXPECT_EQ(datagrams.front(), Bytes(10, 1));
  datagrams.frontSent(13, 21 * kMs);
  EXPECT_FALSE(datagrams.lost(11, 30 * kMs));  // the first send is settled
  // A repair lost in the same burst is repaired again while the first
  // send's time lasts (until 101 ms), not after.
  ASSERT_TRUE(datagrams.lost(13, 60 * kMs));
  EXPECT_EQ(datagrams.front(), Bytes(10, 1));
  datagrams.frontSent(14, 61 * kMs);
  EXPECT_FALSE(datagrams.lost(14, 102 * kMs));
  datagrams.deliverCompletions();
  EXPECT_EQ(ran(), (Strings{"1:ok", "2:ok"}));
  EXPECT_EQ(datagrams.repairs(), 2u);
}

TEST_F(QuicDatagramQueueTest, AStaleOrAcknowledgedDatagramIsNotRepairedAndKeptBytesAreBounded) {
  QuicDatagramQueue::Limits limits;
  limits.maxKeptForRepair = 2;
  QuicDatagramQueue datagrams(limits);
  for (int id = 1; id <= 4; ++id)
    datagrams.push(flow, Bytes(10, static_cast<std::uint8_t>(id)), record(id), 0, 50 * kMs);
  for (std::uint64_t id = 1; id <= 4; ++id) datagrams.frontSent(id, 0);
  EXPECT_EQ(datagrams.keptForRepair(), 2u);  // the two oldest made way
  EXPECT_FALSE(datagrams.lost(1, 10 * kMs));
  datagrams.acked(3);
  EXPECT_FALSE(datagrams.lost(3, 10 * kMs));
  EXPECT_FALSE(datagrams.lost(4, 50 * kMs));  // its time for repair is over
  EXPECT_TRUE(datagrams.empty());
  // Kept bytes go once their time is over, even when ngtcp2 never says.
  datagrams.push(flow, Bytes(10, 5), record(5), 100 * kMs, 50 * kMs);
  datagrams.frontSent(5, 100 * kMs);
  datagrams.expire(151 * kMs);
  EXPECT_EQ(datagrams.keptForRepair(), 0u);
}

TEST_F(QuicDatagramQueueTest, ExpiryStopsAtTheFirstLiveKeptDatagramAndAStaleOneBehindItIsNeverRepeated) {
  QuicDatagramQueue::Limits limits;
  limits.maxKeptForRepair = 3;
  QuicDatagramQueue datagrams(limits);
  // A key frame's fragment (300 ms), then a delta frame's (120 ms).
  datagrams.push(flow, Bytes(10, 1), record(1), 0, 300 * kMs);
  datagrams.push(flow, Bytes(10, 2), record(2), 0, 120 * kMs);
  datagrams.frontSent(1, 0);
  datagrams.frontSent(2, 0);
  datagrams.expire(150 * kMs);
  // The walk stopped at the key frame's fragment; the stale one behind it
  // waits, but is not sent again when its loss is reported late.
  EXPECT_EQ(datagrams.keptForRepair(), 2u);
  EXPECT_FALSE(datagrams.lost(2, 150 * kMs));
  EXPECT_TRUE(datagrams.empty());
  datagrams.expire(300 * kMs);
  EXPECT_EQ(datagrams.keptForRepair(), 0u);

  // When the kept bytes are at their limit, stale ones behind a live one
  // make way before the live one does.
  datagrams.push(flow, Bytes(10, 3), record(3), 400 * kMs, 300 * kMs);
  for (int id = 4; id <= 6; ++id) {
    datagrams.push(flow, Bytes(10, static_cast<std::uint8_t>(id)), record(id), 400 * kMs, 120 * kMs);
  }
  for (std::uint64_t id = 3; id <= 5; ++id) datagrams.frontSent(id, 400 * kMs);
  datagrams.frontSent(6, 550 * kMs);  // 4 and 5 are stale by now, 3 is not
  EXPECT_EQ(datagrams.keptForRepair(), 2u);
  ASSERT_TRUE(datagrams.lost(3, 560 * kMs));
  EXPECT_EQ(datagrams.front(), Bytes(10, 3));
}

TEST(QuicDatagramWindow, StreamFramesKeepRoomButAWindowAtItsMinimumStillCarriesVideo) {
  constexpr std::uint64_t kPacket = 1452;
  struct Case {
    const char* name;
    std::uint64_t left, window;
    bool fits;
  };
  const Case cases[] = {
      {"a wide window with room", 40'000, 60'000, true},
      {"a wide window whose rest is the stream frames' reserve", 3 * kPacket + 1199, 60'000, false},
      // A window measured after random losses at 1 %: three packets kept
      // and a datagram did not fit, and the picture froze for seconds.
      {"a shrunk window, nothing in flight", 4159, 4159, true},
      {"ngtcp2's smallest window (two packets), nothing in flight", 2 * kPacket, 2 * kPacket, true},
      {"the smallest window with a datagram in flight", 2 * kPacket - 1200, 2 * kPacket, false},
      {"no window left", 0, 60'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuicDatagramQueue::fitsWindow(c.left, c.window, kPacket, 1200), c.fits);
  }
}

}  // namespace
}  // namespace corvalin::quic
