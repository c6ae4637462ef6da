// What a device's certificate must be to get through a real handshake: the
// server installs the product's peer verifier, so a certificate that is
// outside its dates or not validly self-signed is refused in the handshake,
// before any pairing or admission rule is asked. So is a chain of two.

#include <gtest/gtest.h>

#include <chrono>

#include "quic_test_support.h"
#include "security/device_identity.h"
#include "security/memory_secret_store.h"
#include "security/peer_verification.h"
#include "test_certificates.h"

namespace corvalin::quic::testing {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// TLS alerts show up as this plus the alert number.
constexpr int kCryptoError = 0x100;

// A device identity whose certificate was made at `madeAt` (valid from one
// day before to 7300 days after), optionally with one signature byte flipped.
TlsIdentity deviceIdentity(SystemClock::time_point madeAt, bool corruptSignature) {
  corvalin::testing::MemorySecretStore secrets;
  auto identity = createIdentity(secrets, madeAt);
  EXPECT_TRUE(identity.ok());
  Bytes certificate = (*identity)->certificateDer();
  // The signature value is the last field of the certificate.
  if (corruptSignature && !certificate.empty()) certificate[certificate.size() - 1] ^= 0x01;
  return TlsIdentity{certificate, (*identity)->privateKeyDer(), {}};
}

struct Case {
  const char* name;
  SystemClock::duration madeAgo;
  bool corruptSignature;
  bool accepted;
  bool issuedChain = false;  // a P-256 certificate followed by its issuer's
};

class QuicPeerCertificateTest : public ::testing::TestWithParam<Case> {};

TEST_P(QuicPeerCertificateTest, OnlyValidSelfSignedCertificatesPassTheHandshake) {
  const Case& c = GetParam();
  Server server;
  std::atomic<int> checks{0};
  std::atomic<std::size_t> presented{0};
  auto product = makePeerVerifier([&](const Fingerprint&) {
    checks.fetch_add(1);
    return true;  // paired or a code open: only the certificate itself decides here
  });
  server.verifier = [&, product](const std::vector<Bytes>& chain) {
    presented = chain.size();
    return product(chain);
  };
  server.start();
  ClientOptions options;
  options.identity = deviceIdentity(SystemClock::now() - c.madeAgo, c.corruptSignature);
  if (c.issuedChain) {
    auto chain = corvalin::testing::makeIssuedChain(SystemClock::now());
    ASSERT_TRUE(chain.ok());
    options.identity = TlsIdentity{chain->certificateDer, chain->privateKeyDer, {chain->issuerDer}};
  }
  auto client = Client::connect(server.port(), options);
  if (c.accepted) {
    EXPECT_TRUE(client.states->waitFor(ConnectionState::ready)) << c.name;
    EXPECT_EQ(checks.load(), 1);
    return;
  }
  ASSERT_TRUE(client.states->waitForEnd()) << c.name;
  EXPECT_FALSE(client.states->has(ConnectionState::ready)) << c.name;
  ASSERT_TRUE(client.states->lastError());
  EXPECT_EQ(client.states->lastError()->code, kCryptoError + 42) << c.name;  // bad_certificate
  EXPECT_EQ(checks.load(), 0) << "refused before the pairing check";
  EXPECT_EQ(presented.load(), c.issuedChain ? 2u : 1u) << "the whole chain reached the server";
}

INSTANTIATE_TEST_SUITE_P(Certificates, QuicPeerCertificateTest,
                         ::testing::Values(Case{"valid", 0s, false, true},
                                           // notAfter = made + 7300 days: made 7301 days ago has expired.
                                           Case{"expired", std::chrono::hours(24 * 7301), false, false},
                                           // notBefore = made - 1 day: made 2 days from now is not valid yet.
                                           Case{"not yet valid", -std::chrono::hours(48), false, false},
                                           Case{"corrupted self-signature", 0s, true, false},
                                           Case{"chain of two", 0s, false, false, true}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == ' ' || ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace corvalin::quic::testing
