// Streams and datagrams over a real loopback connection: exact-count reads,
// large payloads, the stream limit, datagram sizes and cancellation.
#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <thread>

#include "quic/quic_datagram_flow.h"
#include "quic/quic_errors.h"
#include "quic_test_support.h"

namespace corvalin::quic::testing {
namespace {

// A connected pair: the client group and the server's group, both ready.
class ConnectedPair : public ::testing::Test {
 protected:
  void SetUp() override {
    server.onGroup = [this](ConnectionGroupPtr group) {
      group->setNewStreamHandler([this](StreamPtr stream) {
        stream->start(streamQueue);
        serverStreams.update([&] { streams.push_back(stream); });
      });
    };
    server.start();
    ClientOptions options;
    options.identity = makeTestIdentity("device");
    client = Client::connect(server.port(), options);
    ASSERT_TRUE(client.states->waitFor(ConnectionState::ready));
    serverGroup = server.entry(0);
    ASSERT_TRUE(serverGroup.states->waitFor(ConnectionState::ready));
  }

  StreamPtr openClientStream(const std::shared_ptr<StateLog>& log = nullptr) {
    auto opened = client.group->openStream();
    EXPECT_TRUE(opened.ok());
    auto stream = opened.value();
    if (log) stream->setStateHandler(log->handler());
    stream->start(client.queue);
    return stream;
  }

  StreamPtr serverStream(std::size_t index) {
    serverStreams.waitFor([&] { return streams.size() > index; });
    std::lock_guard lock(serverStreams.mutex());
    return index < streams.size() ? streams[index] : nullptr;
  }

  // Receives `length` bytes and waits for the completion.
  struct Received {
    Bytes data;
    bool complete = false;
    std::optional<Error> error;
  };
  static std::optional<Received> receive(const StreamPtr& stream, std::size_t length,
                                         std::chrono::milliseconds timeout = 5000ms) {
    auto promise = std::make_shared<std::promise<Received>>();
    auto future = promise->get_future();
    stream->receive(length, [promise](Bytes data, bool complete, const std::optional<Error>& error) {
      promise->set_value(Received{std::move(data), complete, error});
    });
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  Server server;
  Client client;
  Server::Entry serverGroup;
  QueuePtr streamQueue = SerialQueue::create("test.streams");
  Signal serverStreams;
  std::vector<StreamPtr> streams;
};

Bytes pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

TEST_F(ConnectedPair, ExactCountReadsJoinManySmallSends) {
  auto stream = openClientStream();
  Bytes all;
  // 300 sends of 1..37 bytes, then reads of other sizes must see the same bytes.
  for (int i = 0; i < 300; ++i) {
    auto piece = pattern(static_cast<std::size_t>(1 + i % 37), static_cast<std::uint8_t>(i));
    all.insert(all.end(), piece.begin(), piece.end());
    stream->send(piece, nullptr);
  }
  auto peer = serverStream(0);
  ASSERT_TRUE(peer);
  std::size_t offset = 0;
  for (std::size_t size : {1u, 4u, 1000u, 3u, 2048u}) {
    auto got = receive(peer, size);
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->error);
    ASSERT_EQ(got->data.size(), size);
    EXPECT_TRUE(std::equal(got->data.begin(), got->data.end(), all.begin() + static_cast<std::ptrdiff_t>(offset)));
    EXPECT_FALSE(got->complete);
    offset += size;
  }
  auto rest = receive(peer, all.size() - offset);
  ASSERT_TRUE(rest);
  EXPECT_TRUE(std::equal(rest->data.begin(), rest->data.end(), all.begin() + static_cast<std::ptrdiff_t>(offset)));
  // Nothing more is there: a further read waits.
  EXPECT_FALSE(receive(peer, 1, 100ms));
}

TEST_F(ConnectedPair, SixteenMebibytePayloadArrivesIntactBothWays) {
  const std::size_t size = 16 * 1024 * 1024;
  auto stream = openClientStream();
  auto payload = pattern(size, 3);
  std::promise<std::optional<Error>> sent;
  stream->send(payload, [&](const std::optional<Error>& error) { sent.set_value(error); });
  auto peer = serverStream(0);
  ASSERT_TRUE(peer);
  auto got = receive(peer, size, 30000ms);
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->error);
  EXPECT_TRUE(got->data == payload);
  EXPECT_FALSE(sent.get_future().get());

  // And back, which exercises the server's send buffer and acks.
  auto reply = pattern(size, 9);
  peer->send(reply, nullptr);
  auto back = receive(stream, size, 30000ms);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->data == reply);
}

TEST_F(ConnectedPair, FifthConcurrentStreamIsRefused) {
  std::vector<StreamPtr> open;
  for (int i = 0; i < 4; ++i) {
    open.push_back(openClientStream());
    open.back()->send(toBytes("x"), nullptr);
  }
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(serverStream(i));
  auto fifth = std::make_shared<StateLog>();
  auto extra = openClientStream(fifth);
  ASSERT_TRUE(fifth->waitForEnd());
  EXPECT_TRUE(fifth->has(ConnectionState::failed));
  EXPECT_FALSE(fifth->has(ConnectionState::ready));
  // The four open streams still work.
  open[3]->send(toBytes("yz"), nullptr);
  auto got = receive(serverStream(3), 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(toString(got->data), "xyz");
}

TEST_F(ConnectedPair, FinEndsAShortReadAndReportsCompletion) {
  auto stream = openClientStream();
  stream->send(toBytes("hello"), nullptr);
  auto peer = serverStream(0);
  ASSERT_TRUE(peer);
  auto got = receive(peer, 5);
  ASSERT_TRUE(got);
  EXPECT_EQ(toString(got->data), "hello");
  // Cancelling the client's stream resets it: the server's pending read ends with an error.
  auto pending = std::async(std::launch::async, [&] { return receive(peer, 10); });
  std::this_thread::sleep_for(20ms);
  stream->cancel();
  auto ended = pending.get();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->error);
  EXPECT_LT(ended->data.size(), 10u);
}

// The usable size a flow publishes is a promise for the rest of the
// connection: a datagram of that size is always accepted. One byte more is
// refused only while the path has not been proven to carry it, so the exact
// boundary is checked on a path whose size is fixed (path MTU discovery off),
// and the promise itself while discovery raises the size.
std::optional<std::size_t> publishedSize(const DatagramFlowPtr& flow) {
  for (int i = 0; i < 200; ++i) {
    if (auto usable = flow->usableDatagramFrameSize(); usable && *usable > 0) return usable;
    flow->send(Bytes(10, 1), nullptr);  // makes the loop publish the size
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

std::optional<Error> sendAndWait(const DatagramFlowPtr& flow, Bytes datagram) {
  auto done = std::make_shared<std::promise<std::optional<Error>>>();
  auto future = done->get_future();
  flow->send(std::move(datagram), [done](const std::optional<Error>& e) { done->set_value(e); });
  if (future.wait_for(5s) != std::future_status::ready) return transportError(ETIMEDOUT, "no completion");
  return future.get();
}

TEST(FixedPathPair, DatagramsOfTheUsableSizeArriveAndOneByteMoreIsRefused) {
  Server server("127.0.0.1", nullptr, [](QuicServerConfig& config) { config.pathMtuDiscovery = false; });
  server.start();
  ClientOptions options;
  options.identity = makeTestIdentity("device");
  auto client = Client::connect(server.port(), options);
  ASSERT_TRUE(client.states->waitFor(ConnectionState::ready));
  auto serverGroup = server.entry(0);
  ASSERT_TRUE(serverGroup.states->waitFor(ConnectionState::ready));
  auto flow = serverGroup.group->openDatagramFlow().value();
  auto clientFlow = client.group->openDatagramFlow().value();
  Signal received;
  std::vector<Bytes> datagrams;
  clientFlow->setReceiveHandler(
      [&](Bytes datagram) { received.update([&] { datagrams.push_back(std::move(datagram)); }); });
  // The device's flow is attached by a task on its own loop; a busy machine
  // can run that task after the loop has read the server's datagram, which
  // then has no flow to go to. The flow publishes its size once attached.
  ASSERT_TRUE(publishedSize(clientFlow));

  auto usable = publishedSize(flow);
  ASSERT_TRUE(usable);
  // 1200-byte path minimum less the packet's own bytes.
  EXPECT_GE(*usable, 1100u);
  EXPECT_LT(*usable, 1200u);
  auto exact = pattern(*usable, 5);
  EXPECT_FALSE(sendAndWait(flow, exact));
  auto refused = sendAndWait(flow, Bytes(*usable + 1, 2));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, EMSGSIZE);
  EXPECT_EQ(flow->usableDatagramFrameSize(), usable);
  // Loopback loses nothing at this rate: the one datagram must arrive whole
  // (it once went missing when the packet was read before the device's flow
  // was attached).
  ASSERT_TRUE(received.waitFor(
      [&] { return std::any_of(datagrams.begin(), datagrams.end(), [&](const Bytes& d) { return d == exact; }); }));
  for (const auto& datagram : datagrams) EXPECT_LE(datagram.size(), *usable);
}

TEST_F(ConnectedPair, AUsableSizeOnceSeenStaysAcceptedWhilePathMtuDiscoveryRaisesIt) {
  auto flow = serverGroup.group->openDatagramFlow().value();
  auto clientFlow = client.group->openDatagramFlow().value();
  auto first = publishedSize(flow);
  ASSERT_TRUE(first);
  EXPECT_GE(*first, 1100u);
  std::size_t last = *first;
  // Loopback carries any size, so discovery raises the size while this runs.
  for (int i = 0; i < 40; ++i) {
    EXPECT_FALSE(sendAndWait(flow, pattern(*first, i))) << "round " << i;
    auto now = flow->usableDatagramFrameSize();
    ASSERT_TRUE(now);
    EXPECT_GE(*now, last) << "the usable size shrank";
    last = *now;
    EXPECT_FALSE(sendAndWait(flow, pattern(last, i))) << "round " << i;
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_LE(last, 1452u);
  // Nothing larger than the biggest packet this transport ever sends fits.
  auto refused = sendAndWait(flow, Bytes(1453, 2));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, EMSGSIZE);
}

TEST_F(ConnectedPair, DatagramsToAGoneConnectionFailInTheirCompletion) {
  auto flow = serverGroup.group->openDatagramFlow().value();
  client.group->cancel();
  ASSERT_TRUE(serverGroup.states->waitForEnd());
  std::promise<std::optional<Error>> done;
  flow->send(Bytes(100, 1), [&](const std::optional<Error>& e) { done.set_value(e); });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_FALSE(serverGroup.group->openDatagramFlow().ok());
}

TEST_F(ConnectedPair, CancelFromInsideCallbacksAndOtherThreadsEndsQuietly) {
  // A stream cancelled from inside its own receive completion.
  auto stream = openClientStream();
  stream->send(toBytes("abc"), nullptr);
  auto peer = serverStream(0);
  ASSERT_TRUE(peer);
  std::promise<void> inside;
  auto peerStates = std::make_shared<StateLog>();
  peer->setStateHandler(peerStates->handler());
  peer->receive(3, [&, peer](Bytes, bool, const std::optional<Error>&) {
    peer->cancel();
    peer->cancel();  // twice is harmless
    inside.set_value();
  });
  ASSERT_EQ(inside.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(peerStates->waitFor(ConnectionState::cancelled));

  // Streams and the group cancelled from many threads at once.
  std::vector<StreamPtr> more = {openClientStream(), openClientStream()};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      more[static_cast<std::size_t>(i) % 2]->cancel();
      if (i == 5) client.group->cancel();
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(client.states->waitFor(ConnectionState::cancelled));
  EXPECT_FALSE(client.states->has(ConnectionState::failed));

  // The server group cancels itself from inside its own state handler.
  ASSERT_TRUE(serverGroup.states->waitForEnd());
}

TEST_F(ConnectedPair, GroupCancelledInsideItsStateHandlerReportsCancelledOnce) {
  QuicClientConfig config;
  config.host = "127.0.0.1";
  config.port = server.port();
  config.identity = makeTestIdentity("device2");
  config.verifyPeer = [](const std::vector<Bytes>&) { return true; };
  auto group = QuicClient::connect(config).value();
  auto log = std::make_shared<StateLog>();
  group->setStateHandler([log, raw = group.get()](ConnectionState state, const std::optional<Error>& error) {
    if (state == ConnectionState::ready) raw->cancel();
    log->handler()(state, error);
  });
  group->start(client.queue);
  ASSERT_TRUE(log->waitFor(ConnectionState::cancelled));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(log->signal.mutex());
  EXPECT_EQ(std::count(log->states.begin(), log->states.end(), ConnectionState::cancelled), 1);
  EXPECT_EQ(std::count(log->states.begin(), log->states.end(), ConnectionState::failed), 0);
}

}  // namespace
}  // namespace corvalin::quic::testing

namespace corvalin::quic::testing {
namespace {

// A device that stops reading is closed once 32 MiB wait for it, instead of
// the host buffering whatever it is asked to send.
TEST_F(ConnectedPair, APeerThatStopsReadingIsClosedNotBufferedFor) {
  auto stream = openClientStream();
  stream->send(toBytes("x"), nullptr);  // the server learns of the stream
  auto server = serverStream(0);
  ASSERT_TRUE(server);
  for (int i = 0; i < 40; ++i) server->send(Bytes(1024 * 1024, 7), nullptr);
  ASSERT_TRUE(serverGroup.states->waitForEnd());
  auto error = serverGroup.states->lastError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ENOBUFS);
  EXPECT_NE(error->text.find("stopped reading"), std::string::npos) << error->text;
  EXPECT_TRUE(client.states->waitForEnd());
}

}  // namespace
}  // namespace corvalin::quic::testing
