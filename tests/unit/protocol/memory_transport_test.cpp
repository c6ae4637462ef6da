// The in-memory transport fakes other subsystems' tests rely on.
#include <gtest/gtest.h>

#include "manual_queue.h"
#include "protocol/fake_connection_group.h"
#include "protocol/fake_datagram_flow.h"
#include "protocol/memory_stream.h"

namespace corvalin::testing {
namespace {

struct Read {
  std::string data;
  bool isComplete;
  std::optional<Error> error;
};

TEST(MemoryStream, ReadsExactCountsAcrossChunksAndSeesTheEnd) {
  auto queue = std::make_shared<ManualQueue>();
  auto [a, b] = MemoryStream::makePair();
  a->start(queue);
  b->start(queue);
  std::vector<Read> reads;
  auto record = [&](Bytes data, bool complete, const std::optional<Error>& error) {
    reads.push_back({toString(data), complete, error});
  };
  b->receive(4, record);
  a->send(toBytes("ab"), {});
  queue->drain();
  EXPECT_TRUE(reads.empty());  // two bytes are not four
  a->send(toBytes("cdef"), {});
  b->receive(4, record);
  queue->drain();
  a->finish();
  queue->drain();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].data, "abcd");
  EXPECT_EQ(reads[1].data, "ef");  // fewer: the peer finished
  EXPECT_TRUE(reads[1].isComplete);
  EXPECT_EQ(a->sentBytes(), toBytes("abcdef"));
}

TEST(MemoryStream, CancelReportsOnceAndResetsThePeer) {
  auto queue = std::make_shared<ManualQueue>();
  auto [a, b] = MemoryStream::makePair();
  std::vector<ConnectionState> states;
  a->setStateHandler([&](ConnectionState state, const std::optional<Error>&) { states.push_back(state); });
  a->start(queue);
  b->start(queue);
  std::vector<Read> reads;
  a->receive(1, [&](Bytes d, bool c, const std::optional<Error>& e) { reads.push_back({toString(d), c, e}); });
  b->receive(1, [&](Bytes d, bool c, const std::optional<Error>& e) { reads.push_back({toString(d), c, e}); });
  a->cancel();
  a->cancel();
  std::optional<Error> sendResult;
  a->send(toBytes("x"), [&](const std::optional<Error>& e) { sendResult = e; });
  queue->drain();
  EXPECT_EQ(states, (std::vector<ConnectionState>{ConnectionState::ready, ConnectionState::cancelled}));
  EXPECT_EQ(a->cancelCount(), 2);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_TRUE(reads[0].error.has_value());
  EXPECT_TRUE(reads[1].error.has_value());  // the peer's read
  EXPECT_TRUE(sendResult.has_value());
  EXPECT_EQ(b->bufferedBytes(), 0u);
}

TEST(FakeConnectionGroup, HandsPeerStreamsToTheHostAndCancelsThemWithTheGroup) {
  auto queue = std::make_shared<ManualQueue>();
  auto group = std::make_shared<FakeConnectionGroup>();
  std::vector<StreamPtr> streams;
  std::vector<ConnectionState> states;
  group->setNewStreamHandler([&](StreamPtr stream) { streams.push_back(stream); });
  group->setStateHandler([&](ConnectionState state, const std::optional<Error>&) { states.push_back(state); });
  group->reportState(ConnectionState::ready);  // before start: waits for it
  auto device = group->openPeerStream();
  queue->drain();
  EXPECT_TRUE(states.empty());
  group->start(queue);
  queue->drain();
  EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::ready});
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0], group->hostStreams()[0]);

  auto flow = group->openDatagramFlow();
  ASSERT_TRUE(flow.ok());
  group->cancel();
  queue->drain();
  EXPECT_TRUE(group->hostStreams()[0]->cancelled());
  EXPECT_TRUE(group->datagramFlows()[0]->cancelled());
  EXPECT_EQ(states.back(), ConnectionState::cancelled);
  EXPECT_FALSE(group->openDatagramFlow().ok());
  EXPECT_EQ(group->openDatagramFlowCalls(), 2);
}

TEST(FakeConnectionGroup, ScriptsFlowFailuresAndPeerDetails) {
  auto group = std::make_shared<FakeConnectionGroup>(Endpoint{Endpoint::IPv6{}, 4433});
  group->setPeerCertificateChain({Bytes{1, 2}, Bytes{3}});
  group->setDatagramFlowError(Error{kTransportErrorDomain, 1, "no datagrams"});
  EXPECT_EQ(group->remoteEndpoint().port, 4433);
  EXPECT_EQ(group->peerCertificateChain().size(), 2u);
  auto flow = group->openDatagramFlow();
  ASSERT_FALSE(flow.ok());
  EXPECT_EQ(flow.error().text, "no datagrams");
}

TEST(FakeDatagramFlow, RecordsDatagramsAndCompletesThemAsTold) {
  FakeDatagramFlow flow(std::nullopt);
  EXPECT_FALSE(flow.usableDatagramFrameSize().has_value());
  flow.setUsableDatagramFrameSize(1350);
  EXPECT_EQ(flow.usableDatagramFrameSize(), 1350u);
  std::vector<std::optional<Error>> results;
  auto record = [&](const std::optional<Error>& e) { results.push_back(e); };
  flow.send(toBytes("a"), record);
  flow.send(toBytes("b"), record);
  EXPECT_EQ(flow.pendingCompletions(), 2u);
  EXPECT_TRUE(flow.completeNext());
  EXPECT_TRUE(flow.completeNext(Error{kTransportErrorDomain, 90, "too large"}));
  EXPECT_FALSE(flow.completeNext());
  flow.setAutoComplete(true);
  flow.send(toBytes("c"), record);
  flow.cancel();
  flow.send(toBytes("d"), record);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_FALSE(results[0].has_value());
  EXPECT_EQ(results[1]->code, 90);
  EXPECT_FALSE(results[2].has_value());
  EXPECT_TRUE(results[3].has_value());
  EXPECT_EQ(flow.sent().size(), 4u);
}

TEST(FakeListener, DeliversGroupsOnItsQueue) {
  auto queue = std::make_shared<ManualQueue>();
  auto listener = std::make_shared<FakeListener>(0);
  std::vector<ConnectionGroupPtr> groups;
  listener->setNewGroupHandler([&](ConnectionGroupPtr group) { groups.push_back(group); });
  listener->start(queue);
  auto group = listener->acceptGroup(Endpoint{Endpoint::IPv4{192, 168, 1, 20}, 50123});
  EXPECT_TRUE(groups.empty());  // posted, not run inside the call
  queue->drain();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->remoteEndpoint().hostText(), "192.168.1.20");
}

}  // namespace
}  // namespace corvalin::testing
