// The loop-side bookkeeping of a QUIC stream: exact-count receives, flow
// control credit, FIN and errors, and send chunks that stay until acked.
#include <gtest/gtest.h>

#include "manual_queue.h"
#include "quic/quic_loop.h"
#include "quic/quic_stream.h"

namespace corvalin::quic {

// The loop-side state the connection drives, for the checks below.
struct QuicStreamTestPeer {
  static auto& io(QuicStream& stream) { return stream.io_; }
};

namespace {

class QuicStreamBuffersTest : public ::testing::Test {
 protected:
  void SetUp() override { stream->start(queue); }

  struct Got {
    Bytes data;
    bool complete = false;
    std::optional<Error> error;
  };
  Stream::ReceiveCompletion into(std::vector<Got>& out) {
    return [&out](Bytes data, bool complete, const std::optional<Error>& error) {
      out.push_back(Got{std::move(data), complete, error});
    };
  }
  std::size_t absorb(const std::string& text, bool fin = false) {
    auto bytes = toBytes(text);
    return stream->absorb(bytes.data(), bytes.size(), fin);
  }

  QuicLoopPtr loop = QuicLoop::create("test.loop");
  std::shared_ptr<testing::ManualQueue> queue = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<QuicStream> stream = std::make_shared<QuicStream>(loop, std::weak_ptr<QuicConnection>(), 0);
};

TEST_F(QuicStreamBuffersTest, BytesNobodyAskedForAreNotCreditedUntilAReceiveTakesThem) {
  std::vector<Got> got;
  EXPECT_EQ(absorb("abcdef"), 0u);  // buffered, window not reopened
  EXPECT_EQ(stream->addReceive(4, into(got)), 4u);
  EXPECT_EQ(absorb("gh"), 0u);  // no read pending: buffered, not credited
  queue->drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(toString(got[0].data), "abcd");
  EXPECT_FALSE(got[0].complete);
  EXPECT_EQ(stream->addReceive(4, into(got)), 4u);  // "efgh" are credited when taken
  queue->drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(toString(got[1].data), "efgh");
}

TEST_F(QuicStreamBuffersTest, ReadWaitsForExactlyNBytesAcrossPieces) {
  std::vector<Got> got;
  stream->addReceive(5, into(got));
  for (char c : std::string("hell")) absorb(std::string(1, c));
  queue->drain();
  EXPECT_TRUE(got.empty());
  absorb("o world");
  queue->drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(toString(got[0].data), "hello");
}

struct EndCase {
  const char* name;
  bool fin;
  bool error;
};

class QuicStreamEndTest : public QuicStreamBuffersTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(QuicStreamEndTest, ShortReadEndsWithWhatArrivedAndTheReason) {
  std::vector<Got> got;
  stream->addReceive(10, into(got));
  if (GetParam().error) QuicStreamTestPeer::io(*stream).receiveError = Error{kTransportErrorDomain, 104, "reset"};
  absorb("abc", GetParam().fin);
  queue->drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(toString(got[0].data), "abc");
  EXPECT_EQ(got[0].complete, GetParam().fin);
  EXPECT_EQ(got[0].error.has_value(), GetParam().error);
  // Later reads end at once the same way.
  stream->addReceive(1, into(got));
  queue->drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].data.empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, QuicStreamEndTest,
                         ::testing::Values(EndCase{"Fin", true, false}, EndCase{"Reset", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuicStreamBuffersTest, FullReadWithFinReportsCompletion) {
  std::vector<Got> got;
  stream->addReceive(3, into(got));
  absorb("xyz", true);
  queue->drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].complete);
  EXPECT_FALSE(got[0].error);
}

TEST_F(QuicStreamBuffersTest, SendCompletesWhenHandedOverAndKeepsBytesUntilAcked) {
  std::vector<std::optional<Error>> done;
  stream->addChunk(toBytes("hello"), [&](const std::optional<Error>& e) { done.push_back(e); });
  stream->addChunk(toBytes("world!"), [&](const std::optional<Error>& e) { done.push_back(e); });
  ngtcp2_vec vectors[4];
  ASSERT_EQ(stream->unsentVectors(vectors, 4), 2u);
  const std::uint8_t* first = vectors[0].base;
  stream->markSent(3);
  queue->drain();
  EXPECT_TRUE(done.empty());
  ASSERT_EQ(stream->unsentVectors(vectors, 4), 2u);
  EXPECT_EQ(vectors[0].len, 2u);
  EXPECT_EQ(vectors[0].base, first + 3);  // same storage: ngtcp2 keeps pointers
  stream->markSent(5);                    // "lo" + "wor"
  queue->drain();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0]);
  stream->markAcked(4);  // partial ack keeps the first chunk
  EXPECT_EQ(QuicStreamTestPeer::io(*stream).chunks.size(), 2u);
  stream->markAcked(5);
  EXPECT_EQ(QuicStreamTestPeer::io(*stream).chunks.size(), 1u);
  stream->markSent(3);
  queue->drain();
  EXPECT_EQ(done.size(), 2u);
  EXPECT_FALSE(stream->hasUnsent());
  // A failure after that completes nothing twice; queued bytes fail.
  stream->addChunk(toBytes("late"), [&](const std::optional<Error>& e) { done.push_back(e); });
  stream->finish(ConnectionState::failed, Error{kTransportErrorDomain, 1, "gone"});
  queue->drain();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_TRUE(done[2]);
}

}  // namespace
}  // namespace corvalin::quic
