#include <gtest/gtest.h>

#include "security/device_identity.h"
#include "security/memory_secret_store.h"
#include "session_test_support.h"

namespace corvalin::testing {
namespace {

using namespace std::chrono_literals;

// ---- Start and admission ----------------------------------------------------

TEST_F(SessionTest, HandshakeTimeoutClosesTenSecondsAfterStartAndParkedStreamsAreNeverRead) {
  LogCapture logs;
  session->start();
  run();
  auto first = openStream();
  auto second = openStream();
  sendMessage(first, ClientMessage::Hello{"iPad", 7});

  runtime.advance(10s - 1ms);
  EXPECT_FALSE(isClosed());
  EXPECT_TRUE(hellos.empty());
  runtime.advance(1ms);

  EXPECT_TRUE(isClosed());
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(group->cancelled());
  for (const auto& host : group->hostStreams()) {
    EXPECT_FALSE(host->started());
    EXPECT_TRUE(host->receiveRequests().empty());
    EXPECT_TRUE(host->cancelled());
  }
  EXPECT_EQ(logs.text(), "Corvalin: closing: handshake not finished in time\n");
  EXPECT_EQ(callbacksOffMain, 0);
}

TEST_F(SessionTest, BeginBeforeTheHandshakeTimeoutKeepsTheSessionAndStartsParkedStreamsInOrder) {
  session->start();
  run();
  auto first = openStream();
  auto second = openStream();
  sendMessage(second, ClientMessage::Hello{"from second", 7});
  sendMessage(first, ClientMessage::Hello{"from first", 7});

  runtime.advance(5s);
  session->begin(testFingerprint(), true);
  run();
  runtime.advance(6s);

  EXPECT_FALSE(isClosed());
  EXPECT_TRUE(group->hostStreams()[0]->started());
  EXPECT_TRUE(group->hostStreams()[1]->started());
  // Both had a frame waiting; the first parked stream is read first.
  EXPECT_EQ(hellos, std::vector<std::string>{"from first"});
  EXPECT_EQ(session->fingerprint(), testFingerprint());
}

TEST_F(SessionTest, ReadyReportsTheFingerprintOfTheFirstCertificateOnTheMainQueue) {
  MemorySecretStore store;
  auto device = createIdentity(store);
  ASSERT_TRUE(device.ok());
  MemorySecretStore otherStore;
  auto other = createIdentity(otherStore);
  ASSERT_TRUE(other.ok());

  struct Case {
    std::vector<Bytes> chain;
    std::optional<Fingerprint> expected;
  };
  const Case cases[] = {
      {{device.value()->certificateDer(), other.value()->certificateDer()}, device.value()->fingerprint()},
      {{}, std::nullopt},
      {{toBytes("not a certificate")}, std::nullopt},
  };
  for (const auto& c : cases) {
    group = std::make_shared<FakeConnectionGroup>();
    readies.clear();
    makeSession(group);
    group->setPeerCertificateChain(c.chain);
    session->start();
    run();
    group->reportState(ConnectionState::ready);
    run();
    ASSERT_EQ(readies.size(), 1u);
    EXPECT_EQ(readies[0], c.expected);
  }
  EXPECT_EQ(callbacksOffMain, 0);
}

TEST_F(SessionTest, TheDevicesOrderlyCloseIsLoggedAsACloseAndAnErrorCloseAsAFailure) {
  struct Case {
    std::string transportText;
    std::string logged;
  } cases[] = {
      {"closed by the peer (application code 0)",
       std::string("Corvalin: connection closed by the device ") + kTestShortFingerprint + "\n"},
      {"closed by the peer (application code 5)",
       "Corvalin: connection failed: closed by the peer (application code 5)\n"},
  };
  for (const auto& c : cases) {
    group = std::make_shared<FakeConnectionGroup>();
    closes = 0;
    makeSession(group);
    begin(true);
    LogCapture logs;
    group->reportState(ConnectionState::failed, Error{kTransportErrorDomain, 0, c.transportText});
    run();
    EXPECT_TRUE(isClosed());
    EXPECT_EQ(logs.text(), c.logged);
  }
}

TEST_F(SessionTest, GroupFailureIsLoggedAndClosesWhileCancellationClosesSilently) {
  {
    LogCapture logs;
    session->start();
    run();
    group->reportState(ConnectionState::failed, Error{kTransportErrorDomain, 110, "handshake timed out"});
    run();
    EXPECT_TRUE(isClosed());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(logs.text(), "Corvalin: connection failed: handshake timed out\n");
  }
  {
    group = std::make_shared<FakeConnectionGroup>();
    closes = 0;
    makeSession(group);
    LogCapture logs;
    session->start();
    run();
    group->reportState(ConnectionState::cancelled);
    run();
    EXPECT_TRUE(isClosed());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(logs.text(), "");
  }
}

TEST_F(SessionTest, BeginOpensTheVideoFlowOnce) {
  begin(true);
  session->begin(testFingerprint(), true);  // a second begin changes nothing
  run();
  EXPECT_EQ(group->openDatagramFlowCalls(), 1);
  ASSERT_EQ(environment->videoFlows.size(), 1u);
  EXPECT_EQ(environment->videoFlows[0], group->datagramFlows()[0]);
}

TEST_F(SessionTest, WithoutAVideoFlowTheFailureIsLoggedOnceAndTheSessionGoesOn) {
  group->setDatagramFlowError(Error{kTransportErrorDomain, 1, "no datagrams"});
  LogCapture logs;
  begin(true);
  auto device = openStream();
  sendMessage(device, ClientMessage::Hello{"iPad", 7});
  EXPECT_EQ(logs.text(), "Corvalin: could not open video datagram flow\n");
  EXPECT_FALSE(session->hasVideo());
  EXPECT_TRUE(environment->videoFlows.empty());
  EXPECT_EQ(hellos, std::vector<std::string>{"iPad"});
  EXPECT_FALSE(isClosed());
}

// ---- Hello timeout ----------------------------------------------------------

TEST_F(SessionTest, HelloTimeoutIsJudgedAtFiringTime) {
  enum class Act { nothing, hello, ping, pair, pairAccepted };
  struct Case {
    const char* name;
    bool paired;
    Act act;
    Duration closesAfter;  // zero: stays open
  };
  const Case cases[] = {
      {"paired, silent", true, Act::nothing, 15s},
      {"paired, only ping", true, Act::ping, 15s},
      {"paired, hello", true, Act::hello, 0s},
      {"unpaired, silent", false, Act::nothing, 30s},
      {"unpaired, pair asked, no answer", false, Act::pair, 0s},
      // A paired device pairing again waits for the person's answer.
      {"paired, pair asked again, no answer", true, Act::pair, 0s},
      // Paired by then but no hello yet: the paired rule applies at 30 s.
      {"unpaired, pair accepted, no hello", false, Act::pairAccepted, 30s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    group = std::make_shared<FakeConnectionGroup>();
    closes = 0;
    makeSession(group);
    LogCapture logs;
    begin(c.paired);
    auto device = openStream();
    switch (c.act) {
      case Act::nothing:
        break;
      case Act::hello:
        sendMessage(device, ClientMessage::Hello{"iPad", 7});
        break;
      case Act::ping:
        sendMessage(device, ClientMessage::Ping{});
        break;
      case Act::pair:
      case Act::pairAccepted:
        sendMessage(device, ClientMessage::Pair{"iPad", toBytes("proof")});
        if (c.act == Act::pairAccepted) session->sendPairResult(true, std::nullopt);
        run();
        break;
    }
    if (c.closesAfter == 0s) {
      runtime.advance(60s);
      EXPECT_FALSE(isClosed());
      EXPECT_EQ(logs.text(), "");
      continue;
    }
    runtime.advance(c.closesAfter - 1ms);
    EXPECT_FALSE(isClosed());
    runtime.advance(1ms);
    EXPECT_TRUE(isClosed());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(logs.text(), std::string("Corvalin: closing ") + kTestShortFingerprint + ": no hello/pairing in time\n");
  }
}

// ---- Handshake rules --------------------------------------------------------

TEST_F(SessionTest, UnpairedDeviceThatSendsAnythingButOnePairIsLoggedAndClosed) {
  struct Case {
    const char* name;
    std::vector<ClientMessage> messages;
    std::size_t pairRequestsExpected;
  };
  const Case cases[] = {
      {"hello", {ClientMessage::Hello{"iPad", 7}}, 0},
      {"ping", {ClientMessage::Ping{}}, 0},
      {"requestApps", {ClientMessage::RequestApps{}}, 0},
      {"second pair", {ClientMessage::Pair{"iPad", toBytes("p")}, ClientMessage::Pair{"iPad", toBytes("p")}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    group = std::make_shared<FakeConnectionGroup>();
    closes = 0;
    pairRequests.clear();
    makeSession(group);
    begin(false);
    auto device = openStream();
    LogCapture logs;
    for (const auto& message : c.messages) sendMessage(device, message);
    EXPECT_TRUE(isClosed());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(pairRequests.size(), c.pairRequestsExpected);
    EXPECT_EQ(logs.text(), std::string("Corvalin: unpaired device ") + kTestShortFingerprint +
                               " sent something other than a pairing request\n");
    EXPECT_TRUE(received().empty());
  }
}

TEST_F(SessionTest, PairedDeviceBeforeAdmissionOnlyMaySayHelloOnceAndPingOrPairAgain) {
  struct Case {
    const char* name;
    std::vector<ClientMessage> messages;
    bool closed;
    std::size_t hellosExpected;
    std::size_t pairRequestsExpected = 0;
  };
  const Case cases[] = {
      {"hello then ping", {ClientMessage::Hello{"iPad", 7}, ClientMessage::Ping{}}, false, 1},
      {"hello twice", {ClientMessage::Hello{"iPad", 7}, ClientMessage::Hello{"iPad", 7}}, true, 1},
      {"request before hello", {ClientMessage::RequestApps{}}, true, 0},
      // A device that lost its record of this computer pairs again: asked
      // about, not dropped without a word.
      {"pair while paired", {ClientMessage::Pair{"iPad", toBytes("p")}, ClientMessage::Ping{}}, false, 0, 1},
      {"pair twice while paired",
       {ClientMessage::Pair{"iPad", toBytes("p")}, ClientMessage::Pair{"iPad", toBytes("p")}},
       true,
       0,
       1},
      {"pair after hello", {ClientMessage::Hello{"iPad", 7}, ClientMessage::Pair{"iPad", toBytes("p")}}, true, 1, 0},
      {"open before admission",
       {ClientMessage::Hello{"iPad", 7}, ClientMessage::Open{"org.gnome.Calculator", {}}},
       true,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    group = std::make_shared<FakeConnectionGroup>();
    hellos.clear();
    pairRequests.clear();
    makeSession(group);
    begin(true);
    auto device = openStream();
    for (const auto& message : c.messages) sendMessage(device, message);
    EXPECT_EQ(isClosed(), c.closed);
    EXPECT_EQ(hellos.size(), c.hellosExpected);
    EXPECT_EQ(pairRequests.size(), c.pairRequestsExpected);
    EXPECT_TRUE(received().empty());  // nothing is ever answered before admission
  }
}

TEST_F(SessionTest, OtherProtocolVersionGetsOneGoodbyeAndClosesWhenItIsSent) {
  begin(true);
  auto device = openStream();
  sendMessage(device, ClientMessage::Hello{"iPad", 6});

  const std::vector<ServerMessage> expected{
      ServerMessage::Goodbye{"This computer runs a different version of Corvalin. Update both apps."}};
  EXPECT_EQ(received(), expected);
  EXPECT_TRUE(hellos.empty());
  EXPECT_FALSE(session->deviceName().has_value());
  EXPECT_TRUE(isClosed());  // the send completed on the next turn of the queue
  EXPECT_EQ(closes, 1);
  runtime.advance(2s);
  EXPECT_EQ(closes, 1);
}

TEST_F(SessionTest, GoodbyeWhoseSendDoesNotCompleteClosesAfterOneSecond) {
  group = std::make_shared<FakeConnectionGroup>();
  auto holding = std::make_shared<HoldingGroup>(group);
  makeSession(holding);
  begin(true);
  auto device = openStream();
  sendMessage(device, ClientMessage::Hello{"iPad", 6});
  ASSERT_EQ(received().size(), 1u);

  runtime.advance(1s - 1ms);
  EXPECT_FALSE(isClosed());
  runtime.advance(1ms);
  EXPECT_TRUE(isClosed());
  EXPECT_EQ(closes, 1);

  // The late completion finds the session closed.
  for (auto& release : holding->heldCompletions) release();
  run();
  EXPECT_EQ(closes, 1);
}

TEST_F(SessionTest, GoodbyeBeforeTheControlStreamSpokeIsSaidAtItsFirstFrame) {
  begin(true);
  session->goodbye("Tablet connected to this computer.");  // no control stream yet
  run();
  EXPECT_FALSE(isClosed());
  auto device = openStream();
  sendMessage(device, ClientMessage::Hello{"iPad", 7});
  run();
  EXPECT_EQ(received(),
            std::vector<ServerMessage>{ServerMessage(ServerMessage::Goodbye{"Tablet connected to this computer."})});
  EXPECT_TRUE(hellos.empty());  // it is leaving, not asking in
  EXPECT_TRUE(isClosed());

  // A device that never speaks is closed by the hello timeout, as any is.
  group = std::make_shared<FakeConnectionGroup>();
  makeSession(group);
  begin(true);
  session->goodbye("Tablet connected to this computer.");
  runtime.advance(ClientSession::kPairedHelloTimeout);
  EXPECT_TRUE(isClosed());
}

TEST_F(SessionTest, GoodbyeWithoutReasonClosesAtOnce) {
  group = std::make_shared<FakeConnectionGroup>();
  makeSession(group);
  auto device = admitted();
  const auto before = received().size();
  session->goodbye(std::nullopt);
  run();
  EXPECT_TRUE(isClosed());
  EXPECT_EQ(received().size(), before);
}

TEST_F(SessionTest, ServerGoodbyeReachesAdmittedDeviceBeforeTheClose) {
  auto device = admitted();
  session->goodbye("Disconnected on this computer.");
  run();
  EXPECT_EQ(received().back(), ServerMessage(ServerMessage::Goodbye{"Disconnected on this computer."}));
  EXPECT_TRUE(isClosed());
}

// ---- Control stream election ------------------------------------------------

TEST_F(SessionTest, FirstStreamToDeliverAFrameBecomesTheControlStream) {
  begin(true);
  auto first = openStream();
  auto second = openStream();
  sendMessage(second, ClientMessage::Hello{"iPad", 7});
  // Frames on the other stream are ignored from now on.
  sendMessage(first, ClientMessage::Hello{"impostor", 7});
  sendMessage(first, ClientMessage::RequestApps{});
  EXPECT_EQ(hellos, std::vector<std::string>{"iPad"});
  EXPECT_FALSE(isClosed());

  // The other stream's failure does not end the session.
  group->hostStreams()[0]->reportState(ConnectionState::failed, Error{kTransportErrorDomain, 104, "reset"});
  run();
  EXPECT_FALSE(isClosed());

  session->admit();
  run();
  EXPECT_TRUE(received(0).empty());
  EXPECT_EQ(receivedCases(1), (std::vector<std::string>{"welcome", "displays", "apps"}));

  // The control stream's end does.
  group->hostStreams()[1]->reportState(ConnectionState::failed, Error{kTransportErrorDomain, 104, "reset"});
  run();
  EXPECT_TRUE(isClosed());
  EXPECT_EQ(closes, 1);
}

TEST_F(SessionTest, UndecodableFramesAreDroppedAndReadingGoesOn) {
  begin(true);
  auto device = openStream();
  LogCapture logs;
  sendRaw(device, "{");
  sendRaw(device, "");
  sendRaw(device, R"({"ping":{},"hello":{"deviceName":"x","version":7}})");
  sendRaw(device, R"({"hello":{"deviceName":"x"}})");
  EXPECT_FALSE(isClosed());
  sendMessage(device, ClientMessage::Hello{"iPad", 7});
  EXPECT_EQ(hellos, std::vector<std::string>{"iPad"});

  session->admit();
  run();
  const auto before = received().size();
  sendRaw(device, R"({"quit":{}})");
  sendMessage(device, ClientMessage::RequestApps{});
  EXPECT_EQ(received().size(), before + 2);
  EXPECT_FALSE(isClosed());
  EXPECT_EQ(logs.text(), "");
}

// ---- Pairing ----------------------------------------------------------------

TEST_F(SessionTest, RefusedPairingSendsTheReasonThenCloses) {
  begin(false);
  auto device = openStream();
  sendMessage(device, ClientMessage::Pair{"Anna’s iPad", toBytes("proof bytes")});
  ASSERT_EQ(pairRequests.size(), 1u);
  EXPECT_EQ(pairRequests[0].first, "Anna’s iPad");
  EXPECT_EQ(pairRequests[0].second, toBytes("proof bytes"));

  session->sendPairResult(false, "The pairing code didn't match.");
  run();
  const std::vector<ServerMessage> expected{ServerMessage::PairResult{false, "The pairing code didn't match."}};
  EXPECT_EQ(received(), expected);
  EXPECT_TRUE(isClosed());
  EXPECT_EQ(closes, 1);
}

TEST_F(SessionTest, RefusalWhoseSendFailsStillCloses) {
  begin(false);
  auto device = openStream();
  sendMessage(device, ClientMessage::Pair{"iPad", toBytes("p")});
  group->hostStreams()[0]->setSendError(Error{kTransportErrorDomain, 32, "broken pipe"});
  session->sendPairResult(false, "Pairing was declined on this computer.");
  run();
  EXPECT_TRUE(isClosed());
}

TEST_F(SessionTest, AcceptedPairingLetsTheDeviceSayHelloOnTheSameConnection) {
  begin(false);
  auto device = openStream();
  sendMessage(device, ClientMessage::Pair{"iPad", toBytes("p")});
  session->sendPairResult(true, std::nullopt);
  run();
  EXPECT_EQ(received(), (std::vector<ServerMessage>{ServerMessage::PairResult{true, std::nullopt}}));
  EXPECT_FALSE(isClosed());
  EXPECT_TRUE(session->isPaired());

  sendMessage(device, ClientMessage::Hello{"iPad", 7});
  EXPECT_EQ(hellos, std::vector<std::string>{"iPad"});
  session->admit();
  run();
  EXPECT_EQ(receivedCases(), (std::vector<std::string>{"pairResult", "welcome", "displays", "apps"}));
}

TEST_F(SessionTest, PairResultAfterCloseIsIgnored) {
  begin(false);
  auto device = openStream();
  sendMessage(device, ClientMessage::Pair{"iPad", toBytes("p")});
  session->close();
  run();
  session->sendPairResult(true, std::nullopt);
  run();
  EXPECT_TRUE(received().empty());
  EXPECT_FALSE(session->isPaired());
}

// ---- Names ------------------------------------------------------------------

TEST_F(SessionTest, LongNamesAreCutToSixtyCharactersForTheServerAndTheUserInterface) {
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";  // é, two bytes each
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(100, 'n'), std::string(60, 'n')},
      {wide, wide.substr(0, 120)},
      {"short", "short"},
      // Cut by what a person sees: an accent stays with its letter, a family
      // emoji (four people joined by U+200D) stays whole.
      {std::string(59, 'n') + "e\xCC\x81" + "tail", std::string(59, 'n') + "e\xCC\x81"},
      {std::string(59, 'n') +
           "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6" + "!",
       std::string(59, 'n') +
           "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6"},
  };
  for (const auto& c : cases) {
    group = std::make_shared<FakeConnectionGroup>();
    hellos.clear();
    updates.clear();
    makeSession(group);
    admitted(c.name);
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0], c.expected);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0], (DeviceInfo{session->id(), c.expected, std::nullopt, std::nullopt}));
  }

  // The name in a pair request too.
  group = std::make_shared<FakeConnectionGroup>();
  pairRequests.clear();
  makeSession(group);
  begin(false);
  auto device = openStream();
  sendMessage(device, ClientMessage::Pair{wide, {}});
  ASSERT_EQ(pairRequests.size(), 1u);
  EXPECT_EQ(pairRequests[0].first, wide.substr(0, 120));
}

// ---- Close ------------------------------------------------------------------

TEST_F(SessionTest, CloseIsIdempotentAndTearsEverythingDownOnce) {
  auto device = admitted();
  auto other = openStream();
  session->close();
  session->close();
  run();
  group->reportState(ConnectionState::cancelled);
  run();

  EXPECT_EQ(closes, 1);
  EXPECT_EQ(session->openGeneration(), 1u);
  EXPECT_EQ(environment->removeVirtualDisplayCalls, 1);
  EXPECT_EQ(group->cancelCount(), 1);
  for (const auto& host : group->hostStreams()) EXPECT_TRUE(host->cancelled());
  EXPECT_EQ(callbacksOffMain, 0);
}

TEST_F(SessionTest, StreamsArrivingAfterCloseAreCancelledAtOnce) {
  session->start();
  run();
  session->close();
  run();
  group->openPeerStream();
  run();
  EXPECT_TRUE(group->hostStreams()[0]->cancelled());
  EXPECT_FALSE(group->hostStreams()[0]->started());
}

TEST_F(SessionTest, NoCallbackRunsOnceTheSessionIsGone) {
  session->start();
  run();
  group->reportState(ConnectionState::ready);
  // Deliver the ready state on the session queue but leave the main queue
  // undrained, then drop the session.
  std::static_pointer_cast<ManualQueue>(session->queue())->drain();
  EXPECT_EQ(runtime.mainQueue()->pending(), 1u);
  std::weak_ptr<ClientSession> weak = session;
  session.reset();
  EXPECT_TRUE(weak.expired());
  runtime.advance(60s);

  EXPECT_TRUE(readies.empty());
  EXPECT_EQ(closes, 0);
  // Dropping a session that never closed still lets go of its connection.
  EXPECT_TRUE(group->cancelled());
}

TEST_F(SessionTest, PendingTimersDoNothingAfterTheSessionIsGone) {
  LogCapture logs;
  session->start();
  run();
  session.reset();
  runtime.advance(60s);
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(logs.text(), "");
}

}  // namespace
}  // namespace corvalin::testing

namespace corvalin::testing {
namespace {

// Before admission a device may only pair or say hello: a frame longer than
// that needs closes its stream before any body is read; once admitted the
// full frame limit applies.
Bytes frameHeader(std::uint32_t length) {
  return Bytes{1, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
               static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

TEST_F(SessionTest, BeforeAdmissionOnlyHandshakeSizedFramesAreReadAfterItTheFullLimit) {
  begin(true);
  auto stranger = openStream();
  stranger->send(frameHeader(16 * 1024 * 1024), nullptr);
  run();
  ASSERT_EQ(group->hostStreams().size(), 1u);
  EXPECT_TRUE(group->hostStreams()[0]->cancelled());
  EXPECT_EQ(group->hostStreams()[0]->receiveRequests(), std::vector<std::size_t>{5});

  auto device = openStream();
  sendMessage(device, ClientMessage::Hello{"iPad", 7});
  session->admit();
  run();
  // A ping padded to 1 MiB: far over the handshake size, fine once admitted.
  std::string padded = R"({"ping":{}})" + std::string(1024 * 1024, ' ');
  sendRaw(device, padded);
  EXPECT_FALSE(group->hostStreams()[1]->cancelled());
  EXPECT_FALSE(isClosed());
}

}  // namespace
}  // namespace corvalin::testing
