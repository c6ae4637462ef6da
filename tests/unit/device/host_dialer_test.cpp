#include "device/host_dialer.h"

#include <gtest/gtest.h>

#include "security/memory_secret_store.h"

namespace corvalin::device {
namespace {

PairingInvite invite() {
  PairingInvite i;
  i.serverName = "Studio";
  i.serverFingerprint.fill(7);
  i.hosts = {"192.168.1.20", "10.0.0.5"};
  i.port = 52400;
  return i;
}

TEST(PairedHost, TheAnsweringAddressComesFirstOnceAndAPortGivenWins) {
  struct Case {
    std::string answered;
    std::optional<std::uint16_t> port;
    std::vector<std::string> hosts;
    std::uint16_t expectedPort;
  };
  const std::vector<Case> cases{
      {"10.0.0.5", std::nullopt, {"10.0.0.5", "192.168.1.20"}, 52400},
      {"192.168.1.20", std::nullopt, {"192.168.1.20", "10.0.0.5"}, 52400},
      {"127.0.0.1", 40000, {"127.0.0.1", "192.168.1.20", "10.0.0.5"}, 40000},
  };
  for (const auto& c : cases) {
    const KnownHost host = pairedHost(invite(), c.answered, c.port);
    EXPECT_EQ(host.hosts, c.hosts) << c.answered;
    EXPECT_EQ(host.port, c.expectedPort) << c.answered;
    EXPECT_EQ(host.name, "Studio");
    EXPECT_EQ(host.fingerprint, invite().serverFingerprint);
    EXPECT_GT(host.pairedAt, 1700000000);
  }
}

TEST(ExplainConnectFailure, OnlyTheKeyRefusalIsReworded) {
  EXPECT_EQ(explainConnectFailure("timed out", true), "timed out");
  EXPECT_NE(explainConnectFailure("TLS failed (alert 42)", true).find("pairing code has expired"), std::string::npos);
  EXPECT_NE(explainConnectFailure("TLS failed (alert 42)", false).find("not paired with it"), std::string::npos);
}

TEST(DialHost, NoAddressAtAllIsAnErrorNotACall) {
  testing::MemorySecretStore secrets;
  auto identity = createIdentity(secrets);
  ASSERT_TRUE(identity.ok());
  auto connection = dialHost(**identity, std::nullopt, {}, 52400, std::nullopt, Fingerprint{},
                             std::chrono::steady_clock::now() + std::chrono::seconds(1));
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().text, "no address to dial: pass --host");
}

}  // namespace
}  // namespace corvalin::device
