#include "protocol/framed_connection.h"

#include <gtest/gtest.h>

#include "manual_queue.h"
#include "protocol/memory_stream.h"

namespace corvalin {
namespace {

using testing::ManualQueue;
using testing::MemoryStream;

Bytes header(std::uint8_t type, std::uint32_t length) {
  return {type, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes frame(std::string_view payload) {
  Bytes bytes = header(1, static_cast<std::uint32_t>(payload.size()));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A started FramedConnection over a scripted stream, recording its frames
// and states.
struct Harness {
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>("session");
  std::shared_ptr<MemoryStream> stream = std::make_shared<MemoryStream>();
  FramedConnectionPtr connection = FramedConnection::create(stream, queue);
  std::vector<std::string> frames;
  std::vector<ConnectionState> states;

  Harness() {
    connection->onFrame = [this](FrameType type, Bytes payload) {
      EXPECT_EQ(type, FrameType::message);
      frames.push_back(toString(payload));
    };
    connection->onState = [this](ConnectionState state, const std::optional<Error>&) { states.push_back(state); };
    queue->runNow([this] { connection->start(); });
    queue->drain();
  }

  void push(Bytes chunk) {
    stream->pushIncoming(std::move(chunk));
    queue->drain();
  }
};

TEST(FramedConnection, StartsTheStreamOnItsQueueAndReadsAHeader) {
  Harness h;
  EXPECT_EQ(h.stream->queue(), h.queue);
  EXPECT_EQ(h.stream->receiveRequests(), std::vector<std::size_t>{5});
  EXPECT_EQ(h.states, std::vector<ConnectionState>{ConnectionState::ready});
}

TEST(FramedConnection, DeliversAZeroLengthFrameAndKeepsReading) {
  Harness h;
  h.push(join({header(1, 0), frame("{}")}));
  EXPECT_EQ(h.frames, (std::vector<std::string>{"", "{}"}));
  EXPECT_EQ(h.stream->receiveRequests(), (std::vector<std::size_t>{5, 5, 2, 5}));
  EXPECT_FALSE(h.stream->cancelled());
}

TEST(FramedConnection, AcceptsExactlyTheMaximumLength) {
  Harness h;
  Bytes payload(maximumFrameLength, 'x');
  h.push(join({header(1, static_cast<std::uint32_t>(maximumFrameLength)), payload}));
  ASSERT_EQ(h.frames.size(), 1u);
  EXPECT_EQ(h.frames[0].size(), maximumFrameLength);
  EXPECT_FALSE(h.stream->cancelled());
}

TEST(FramedConnection, CancelsOnBadHeadersBeforeReadingAnyBody) {
  const Bytes headers[] = {
      header(1, static_cast<std::uint32_t>(maximumFrameLength + 1)),
      header(1, 0xFFFFFFFF),
      header(0, 3),
      header(2, 3),
      header(255, 0),
  };
  for (const Bytes& bad : headers) {
    Harness h;
    h.push(join({bad, toBytes("abc")}));
    EXPECT_TRUE(h.stream->cancelled());
    EXPECT_TRUE(h.frames.empty());
    // No body read was ever asked for.
    EXPECT_EQ(h.stream->receiveRequests(), std::vector<std::size_t>{5});
    EXPECT_EQ(h.states.back(), ConnectionState::cancelled);
  }
}

TEST(FramedConnection, ALoweredLimitRefusesLongerFramesBeforeTheirBodyAndCanBeRaisedAgain) {
  {
    Harness h;
    h.connection->setMaximumFrameLength(64 * 1024);
    h.push(frame(std::string(64 * 1024, 'x')));  // exactly the limit is read
    ASSERT_EQ(h.frames.size(), 1u);
    h.push(header(1, 64 * 1024 + 1));
    EXPECT_TRUE(h.stream->cancelled());
    EXPECT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.stream->receiveRequests(), (std::vector<std::size_t>{5, 64 * 1024, 5}));
  }
  {
    Harness h;
    h.connection->setMaximumFrameLength(16);
    h.connection->setMaximumFrameLength(maximumFrameLength + 100);  // never above the protocol's limit
    EXPECT_EQ(h.connection->maximumLength(), maximumFrameLength);
    h.push(frame(std::string(17, 'y')));
    EXPECT_FALSE(h.stream->cancelled());
    EXPECT_EQ(h.frames, std::vector<std::string>{std::string(17, 'y')});
  }
}

TEST(FramedConnection, DeliversTwoFramesOfOneChunkInOrder) {
  Harness h;
  h.push(join({frame(R"({"ping":{}})"), frame(R"({"stopStream":{}})")}));
  EXPECT_EQ(h.frames, (std::vector<std::string>{R"({"ping":{}})", R"({"stopStream":{}})"}));
}

TEST(FramedConnection, ReassemblesFramesSplitIntoSingleBytes) {
  Harness h;
  Bytes bytes = join({frame("first"), frame(""), frame("second")});
  for (std::uint8_t byte : bytes) h.push(Bytes{byte});
  EXPECT_EQ(h.frames, (std::vector<std::string>{"first", "", "second"}));
}

TEST(FramedConnection, CancelsWithoutDeliveringWhenTheStreamEndsEarly) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"mid-body", join({header(1, 10), toBytes("12345")})},
      {"mid-header", Bytes{1, 0, 0}},
      {"at a frame boundary", frame("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.stream->pushIncoming(c.bytes);
    h.stream->finishIncoming();
    h.queue->drain();
    EXPECT_TRUE(h.stream->cancelled());
    for (const auto& delivered : h.frames) EXPECT_TRUE(delivered.empty());  // only the complete empty frame
    EXPECT_EQ(h.states.back(), ConnectionState::cancelled);
  }
}

TEST(FramedConnection, CancelsOnAReadError) {
  Harness h;
  h.push(header(1, 4));
  h.stream->failIncoming(Error{kTransportErrorDomain, 104, "reset"});
  h.queue->drain();
  EXPECT_TRUE(h.stream->cancelled());
  EXPECT_TRUE(h.frames.empty());
}

TEST(FramedConnection, ReadsTheNextHeaderOnlyAfterOnFrameReturns) {
  Harness h;
  std::vector<std::size_t> requestsDuringFrame;
  h.connection->onFrame = [&](FrameType, Bytes) {
    requestsDuringFrame.push_back(h.stream->receiveRequests().size());
    EXPECT_EQ(h.stream->pendingReceives(), 0u);
  };
  h.push(join({frame("a"), frame("b")}));
  // Header+body per frame: 3 requests seen in the first onFrame, 5 in the second.
  EXPECT_EQ(requestsDuringFrame, (std::vector<std::size_t>{2, 4}));
  EXPECT_EQ(h.stream->pendingReceives(), 1u);
}

TEST(FramedConnection, NothingFiresOnceTheOwnerIsGone) {
  Harness h;
  h.push(header(1, 6));
  std::weak_ptr<FramedConnection> weak = h.connection;
  h.connection.reset();
  EXPECT_TRUE(weak.expired());
  h.push(toBytes("abcdef"));
  h.stream->reportState(ConnectionState::failed);
  h.queue->drain();
  EXPECT_TRUE(h.frames.empty());
  EXPECT_EQ(h.states, std::vector<ConnectionState>{ConnectionState::ready});
}

TEST(FramedConnection, StopsWhenTheOwnerLetsGoInsideOnFrame) {
  Harness h;
  int calls = 0;
  h.connection->onFrame = [&](FrameType, Bytes) {
    ++calls;
    h.connection.reset();  // the owner drops its reference from inside the callback
  };
  h.push(join({frame("a"), frame("b")}));
  EXPECT_EQ(calls, 1);
}

TEST(FramedConnection, SendsOneFramedPieceOfContent) {
  Harness h;
  std::vector<std::optional<Error>> results;
  h.queue->runNow([&] {
    h.connection->send(toBytes("abc"), [&](const std::optional<Error>& error) { results.push_back(error); });
  });
  h.queue->drain();
  ASSERT_EQ(h.stream->sentChunks().size(), 1u);
  EXPECT_EQ(h.stream->sentChunks()[0], (Bytes{0x01, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].has_value());

  h.queue->runNow([&] { h.connection->send(Bytes{}, {}); });
  EXPECT_EQ(h.stream->sentChunks()[1], header(1, 0));
}

TEST(FramedConnection, ReportsSendErrorsToTheCompletionOnly) {
  Harness h;
  Error error{kTransportErrorDomain, 32, "broken pipe"};
  h.stream->setSendError(error);
  std::optional<Error> reported;
  h.queue->runNow([&] {
    h.connection->send(toBytes("x"), [&](const std::optional<Error>& e) { reported = e; });
    h.connection->send(toBytes("y"), {});
  });
  h.queue->drain();
  EXPECT_EQ(reported, error);
  EXPECT_FALSE(h.stream->cancelled());
}

TEST(FramedConnection, SendsEncodedMessagesAndDropsUnencodableOnes) {
  Harness h;
  h.queue->runNow([&] { h.connection->sendMessage(ServerMessage::PairResult{true, std::nullopt}); });
  ASSERT_EQ(h.stream->sentChunks().size(), 1u);
  EXPECT_EQ(h.stream->sentChunks()[0], frame(R"({"pairResult":{"accepted":true}})"));

  std::optional<Error> reported;
  h.queue->runNow([&] {
    h.connection->sendMessage(ServerMessage::StreamStarted{"x", "t", std::numeric_limits<double>::quiet_NaN()},
                              [&](const std::optional<Error>& e) { reported = e; });
  });
  h.queue->drain();
  EXPECT_EQ(h.stream->sentChunks().size(), 1u);
  ASSERT_TRUE(reported.has_value());
  EXPECT_EQ(reported->code, static_cast<int>(ProtocolError::invalidValue));
}

TEST(FramedConnection, CarriesMessagesBetweenTwoEnds) {
  auto queue = std::make_shared<ManualQueue>();
  auto [hostStream, deviceStream] = MemoryStream::makePair();
  auto host = FramedConnection::create(hostStream, queue);
  auto device = FramedConnection::create(deviceStream, queue);
  std::vector<ClientMessage> received;
  host->onFrame = [&](FrameType, Bytes payload) {
    auto message = host->decodeClientMessage(payload);
    if (message) received.push_back(*message);  // undecodable frames are dropped
  };
  queue->runNow([&] {
    host->start();
    device->start();
    device->sendMessage(ClientMessage::Hello{"tablet", 7});
    device->send(toBytes("not json"));
    device->sendMessage(ClientMessage::Key{36, true, KeyModifiers{9}});
  });
  queue->drain();
  EXPECT_EQ(received, (std::vector<ClientMessage>{ClientMessage::Hello{"tablet", 7},
                                                  ClientMessage::Key{36, true, KeyModifiers{9}}}));
  // The device goes away: the host's stream read fails and is cancelled.
  device->cancel();
  queue->drain();
  EXPECT_TRUE(hostStream->cancelled());
}

}  // namespace
}  // namespace corvalin
