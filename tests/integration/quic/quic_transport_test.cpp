// Loopback QUIC with real handshakes: acceptance, every kind of refusal,
// stream limits and the reported peer data.
#include <gtest/gtest.h>

#include "quic_test_support.h"

namespace corvalin::quic::testing {
namespace {

constexpr int kCryptoError = 0x100;

class QuicTransportTest : public ::testing::Test {
 protected:
  TlsIdentity clientIdentity = makeTestIdentity("device");
};

struct AcceptCase {
  const char* host;
};

class QuicAcceptTest : public QuicTransportTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(QuicAcceptTest, HandshakeIsAcceptedAndBothSidesSeeThePeerCertificate) {
  Server server(GetParam().host);
  server.start();
  std::vector<Bytes> seenByClient;
  ClientOptions options;
  options.host = GetParam().host;
  options.identity = clientIdentity;
  options.verifyPeer = [&](const std::vector<Bytes>& chain) {
    seenByClient = chain;
    return true;
  };
  auto client = Client::connect(server.port(), options);
  ASSERT_TRUE(client.states->waitFor(ConnectionState::ready));
  auto entry = server.entry(0);
  ASSERT_TRUE(entry.states->waitFor(ConnectionState::ready));

  ASSERT_EQ(seenByClient.size(), 1u);
  EXPECT_EQ(seenByClient[0], server.identity.certificateDer);
  auto chain = entry.group->peerCertificateChain();
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0], clientIdentity.certificateDer);
  EXPECT_EQ(client.group->peerCertificateChain().at(0), server.identity.certificateDer);
  EXPECT_EQ(entry.group->remoteEndpoint().hostText(), GetParam().host);
  EXPECT_EQ(server.verifyCalls.load(), 1);
  // preparing comes with start(), ready only after the handshake.
  EXPECT_EQ(entry.states->states.front(), ConnectionState::preparing);
}

INSTANTIATE_TEST_SUITE_P(Loopback, QuicAcceptTest, ::testing::Values(AcceptCase{"127.0.0.1"}, AcceptCase{"::1"}));

TEST_F(QuicTransportTest, PeerCheckRefusalFailsTheHandshakeOnBothSides) {
  Signal refusals;
  std::vector<Endpoint> refusedFrom;
  Server server("127.0.0.1", nullptr, [&](QuicServerConfig& config) {
    config.onPeerRefused = [&](const Endpoint& from) { refusals.update([&] { refusedFrom.push_back(from); }); };
  });
  server.accept = false;
  server.start();
  ClientOptions options;
  options.identity = clientIdentity;
  auto client = Client::connect(server.port(), options);
  ASSERT_TRUE(client.states->waitForEnd());
  EXPECT_FALSE(client.states->has(ConnectionState::ready));
  ASSERT_TRUE(client.states->lastError());
  EXPECT_EQ(client.states->lastError()->code, kCryptoError + 42);  // bad_certificate
  // A refused peer never costs the server a group (nor, above it, a session).
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.groupCount(), 0u);
  EXPECT_EQ(server.verifyCalls.load(), 1);
  // The listener's owner hears of the refusal with the peer's address.
  ASSERT_TRUE(refusals.waitFor([&] { return !refusedFrom.empty(); }));
  std::lock_guard lock(refusals.mutex());
  EXPECT_EQ(refusedFrom.size(), 1u);
  EXPECT_EQ(refusedFrom[0].hostText(), "127.0.0.1");
}

TEST_F(QuicTransportTest, MissingClientCertificateIsRefusedWithCertificateRequired) {
  Server server;
  server.start();
  auto client = Client::connect(server.port(), ClientOptions{});
  ASSERT_TRUE(client.states->waitForEnd());
  EXPECT_FALSE(client.states->has(ConnectionState::ready));
  ASSERT_TRUE(client.states->lastError());
  EXPECT_EQ(client.states->lastError()->code, kCryptoError + 116);
  EXPECT_EQ(server.verifyCalls.load(), 0);
}

struct AlpnCase {
  const char* name;
  std::vector<std::string> alpn;
};

class QuicAlpnTest : public QuicTransportTest, public ::testing::WithParamInterface<AlpnCase> {};

TEST_P(QuicAlpnTest, ClientHelloWithoutOurAlpnIsRefusedBeforeAnyGroupExists) {
  Server server;
  server.start();
  ClientOptions options;
  options.identity = clientIdentity;
  options.alpn = GetParam().alpn;
  auto client = Client::connect(server.port(), options);
  ASSERT_TRUE(client.states->waitForEnd());
  EXPECT_FALSE(client.states->has(ConnectionState::ready));
  ASSERT_TRUE(client.states->lastError());
  EXPECT_EQ(client.states->lastError()->code, kCryptoError + 120);  // no_application_protocol
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.groupCount(), 0u);
  EXPECT_EQ(server.verifyCalls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Refusals, QuicAlpnTest,
                         ::testing::Values(AlpnCase{"Other", {"h3"}}, AlpnCase{"None", {}},
                                           AlpnCase{"Prefix", {"corvalin/10"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuicTransportTest, ClientPinMismatchAbortsTheHandshake) {
  Server server;
  server.start();
  ClientOptions options;
  options.identity = clientIdentity;
  options.verifyPeer = [](const std::vector<Bytes>&) { return false; };
  auto client = Client::connect(server.port(), options);
  ASSERT_TRUE(client.states->waitForEnd());
  EXPECT_FALSE(client.states->has(ConnectionState::ready));
  EXPECT_EQ(client.states->lastError()->code, kCryptoError + 42);
  EXPECT_EQ(server.verifyCalls.load(), 0);  // the client never sent its certificate
}

}  // namespace
}  // namespace corvalin::quic::testing

namespace corvalin::quic::testing {
namespace {

// A handshake that does not finish in time is ended by the server with a
// close the device sees (CONNECTION_REFUSED), and leaves nothing behind.
TEST(QuicHandshakeLife, AStalledHandshakeIsRefusedVisiblyAfterItsLife) {
  Server server("127.0.0.1", nullptr, [](QuicServerConfig& config) { config.unverifiedLife = 300ms; });
  server.start();
  ClientOptions options;
  options.identity = makeTestIdentity("device");
  // The device stalls in the middle of its handshake (checking the server
  // takes longer than the server's patience).
  options.verifyPeer = [](const std::vector<Bytes>&) {
    std::this_thread::sleep_for(1s);
    return true;
  };
  auto client = Client::connect(server.port(), options);
  ASSERT_TRUE(client.states->waitForEnd(5000ms));
  EXPECT_FALSE(client.states->has(ConnectionState::ready));
  auto error = client.states->lastError();
  ASSERT_TRUE(error);
  EXPECT_NE(error->text.find("closed by the peer (code 2)"), std::string::npos) << error->text;
  EXPECT_EQ(server.groupCount(), 0u);
}

}  // namespace
}  // namespace corvalin::quic::testing
