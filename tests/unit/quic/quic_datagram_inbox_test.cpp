// Received datagrams on the loop side of a flow: nothing is copied or posted
// when nobody reads them, a burst costs one queue task, and a reader that
// falls behind loses datagrams instead of growing a queue.
#include <gtest/gtest.h>

#include "manual_queue.h"
#include "quic/quic_datagram_flow.h"
#include "quic/quic_loop.h"

namespace corvalin::quic {
namespace {

class QuicDatagramInboxTest : public ::testing::Test {
 protected:
  void deliver(std::uint8_t value, std::size_t length = 100) {
    Bytes datagram(length, value);
    flow->deliverDatagram(datagram.data(), datagram.size());
  }

  QuicLoopPtr loop = QuicLoop::create("test.loop");
  std::shared_ptr<testing::ManualQueue> queue = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<QuicDatagramFlow> flow =
      std::make_shared<QuicDatagramFlow>(loop, std::weak_ptr<QuicConnection>(), queue);
};

TEST_F(QuicDatagramInboxTest, WithoutAReaderDatagramsAreDroppedOnTheLoopAndNothingIsPosted) {
  for (int i = 0; i < 10000; ++i) deliver(static_cast<std::uint8_t>(i));
  EXPECT_EQ(queue->pending(), 0u);
  // A reader set later sees only what arrives from then on.
  std::vector<Bytes> seen;
  flow->setReceiveHandler([&](Bytes datagram) { seen.push_back(std::move(datagram)); });
  deliver(7, 3);
  EXPECT_EQ(queue->drain(), 1u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], Bytes(3, 7));
}

TEST_F(QuicDatagramInboxTest, ABurstIsOneTaskInArrivalOrder) {
  std::vector<Bytes> seen;
  flow->setReceiveHandler([&](Bytes datagram) { seen.push_back(std::move(datagram)); });
  for (std::uint8_t i = 1; i <= 5; ++i) deliver(i, i);
  EXPECT_EQ(queue->pending(), 1u);
  queue->drain();
  ASSERT_EQ(seen.size(), 5u);
  for (std::uint8_t i = 1; i <= 5; ++i) EXPECT_EQ(seen[i - 1], Bytes(i, i));
}

TEST_F(QuicDatagramInboxTest, AReaderThatFallsBehindLosesTheNewestNotMemory) {
  std::size_t seen = 0;
  flow->setReceiveHandler([&](Bytes) { ++seen; });
  for (int i = 0; i < 100000; ++i) deliver(1, 1200);
  queue->drain();
  EXPECT_GT(seen, 0u);
  EXPECT_LE(seen, 4096u);
  // After the reader caught up, datagrams flow again.
  const std::size_t before = seen;
  deliver(2);
  queue->drain();
  EXPECT_EQ(seen, before + 1);
}

TEST_F(QuicDatagramInboxTest, ACancelledFlowTakesNothing) {
  std::size_t seen = 0;
  flow->setReceiveHandler([&](Bytes) { ++seen; });
  flow->cancel();
  deliver(1);
  EXPECT_EQ(queue->pending(), 0u);
  EXPECT_EQ(seen, 0u);
}

}  // namespace
}  // namespace corvalin::quic
