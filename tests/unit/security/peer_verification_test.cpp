#include "security/peer_verification.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "memory_secret_store.h"
#include "security/certificate_builder.h"
#include "security/device_identity.h"
#include "security/tls_parameters.h"
#include "test_certificates.h"

namespace corvalin {
namespace {

using namespace std::chrono;

const sys_seconds kMade = sys_days{2026y / 12 / 16} + 12h;

// The last byte of a certificate is the last byte of its signature's S value.
Bytes withLastByteFlipped(Bytes der) {
  if (!der.empty()) der[der.size() - 1] ^= 0x01;
  return der;
}

DeviceIdentityPtr makeIdentity(sys_seconds now = kMade) {
  testing::MemorySecretStore store;
  auto identity = createIdentity(store, now);
  EXPECT_TRUE(identity) << identity.error().text;
  return *identity;
}

TEST(VerifyPeer, AcceptsOnlyOneValidSelfSignedP256Certificate) {
  const auto identity = makeIdentity();
  const auto other = makeIdentity();
  const Bytes good = identity->certificateDer();

  const Bytes badSignature = withLastByteFlipped(good);
  Bytes badTbs = good;
  badTbs[20] ^= 0x01;  // inside the serial number
  auto otherSigner = testing::makeCertificateSignedByOtherKey(kMade);
  ASSERT_TRUE(otherSigner);
  auto rsa = testing::makeForeignCertificate(GNUTLS_PK_RSA, 2048, kMade - days(1), kMade + days(10));
  auto p384 = testing::makeForeignCertificate(GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP384R1),
                                              kMade - days(1), kMade + days(10));
  ASSERT_TRUE(rsa && p384);
  Bytes truncated(good.begin(), good.begin() + good.size() / 2);

  const struct {
    const char* name;
    std::vector<Bytes> chain;
    sys_seconds now;
    bool accepted;
  } cases[] = {
      {"good", {good}, kMade, true},
      {"first valid second", {good}, kMade - days(1), true},
      {"last valid second", {good}, kMade + days(7300), true},
      {"not yet valid", {good}, kMade - days(1) - 1s, false},
      {"expired", {good}, kMade + days(7300) + 1s, false},
      {"empty chain", {}, kMade, false},
      {"chain of two", {good, other->certificateDer()}, kMade, false},
      {"corrupted self-signature", {badSignature}, kMade, false},
      {"tbs changed after signing", {badTbs}, kMade, false},
      {"signed by another key", {*otherSigner}, kMade, false},
      {"RSA key", {rsa->certificateDer}, kMade, false},
      {"P-384 key", {p384->certificateDer}, kMade, false},
      {"garbage", {toBytes("not a certificate at all")}, kMade, false},
      {"empty DER", {Bytes{}}, kMade, false},
      {"truncated DER", {truncated}, kMade, false},
  };
  for (const auto& c : cases) {
    auto fingerprint = verifyPeer(c.chain, c.now);
    EXPECT_EQ(fingerprint.has_value(), c.accepted) << c.name;
    if (fingerprint) {
      EXPECT_EQ(*fingerprint, identity->fingerprint()) << c.name;
    }
  }
}

TEST(VerifyPeer, TheRecommendedFlagsReallyCheckTheSignatureWhileFlagsZeroDoNot) {
  // Guards the pitfall the flags exist for: with flags 0 GnuTLS takes a
  // certificate that is its own anchor as trusted without its signature.
  const auto identity = makeIdentity(time_point_cast<seconds>(system_clock::now()));
  const Bytes broken = withLastByteFlipped(identity->certificateDer());
  auto crt = importCertificate(broken);
  ASSERT_TRUE(crt);
  gnutls_x509_crt_t raw = crt->get();
  unsigned int status = 0;
  ASSERT_EQ(gnutls_x509_crt_verify(raw, &raw, 1, kSelfSignedVerifyFlags, &status), 0);
  EXPECT_NE(status, 0u);
  status = 0;
  ASSERT_EQ(gnutls_x509_crt_verify(raw, &raw, 1, 0, &status), 0);
  EXPECT_EQ(status, 0u) << "GnuTLS now checks anchors itself; the flags comment is stale";
}

TEST(PeerVerifier, AsksTheCheckOnlyForCertificatesThatPassed) {
  const auto identity = makeIdentity();
  std::vector<Fingerprint> asked;
  bool answer = true;
  PeerVerifier verifier = makePeerVerifier(
      [&](const Fingerprint& fingerprint) {
        asked.push_back(fingerprint);
        return answer;
      },
      [] { return system_clock::time_point(kMade); });

  EXPECT_TRUE(verifier({identity->certificateDer()}));
  answer = false;
  EXPECT_FALSE(verifier({identity->certificateDer()}));
  EXPECT_FALSE(verifier({identity->certificateDer(), identity->certificateDer()}));
  const Bytes broken = withLastByteFlipped(identity->certificateDer());
  EXPECT_FALSE(verifier({broken}));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], identity->fingerprint());

  PeerVerifier pinned =
      makePeerVerifier(pinnedPeerCheck(identity->fingerprint()), [] { return system_clock::time_point(kMade); });
  EXPECT_TRUE(pinned({identity->certificateDer()}));
  EXPECT_FALSE(pinned({makeIdentity()->certificateDer()}));
}

TEST(PeerCheck, AcceptsPairedDevicesOrAnyDeviceWhileACodeIsOpenAndLogsTheOutcome) {
  Fingerprint paired{};
  paired[0] = 0x3F;
  paired[1] = 0xA2;
  paired[2] = 0x09;
  paired[3] = 0xBC;
  paired[4] = 0x77;
  paired[5] = 0xD1;
  Fingerprint stranger{};
  stranger.fill(0x0A);
  bool open = false;
  PeerCheck check =
      makePeerCheck([&](const Fingerprint& fingerprint) { return fingerprint == paired; }, [&] { return open; });
  const struct {
    const Fingerprint* fingerprint;
    bool open;
    bool accepted;
    const char* line;
  } cases[] = {
      {&paired, false, true, "Corvalin: TLS handshake from device 3FA2-09BC-77D1: accepted\n"},
      {&stranger, false, false, ""},  // refusals are summarised per address by the listener
      {&stranger, true, true, "Corvalin: TLS handshake from device 0A0A-0A0A-0A0A: accepted\n"},
      {&paired, true, true, "Corvalin: TLS handshake from device 3FA2-09BC-77D1: accepted\n"},
  };
  for (const auto& c : cases) {
    open = c.open;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(check(*c.fingerprint), c.accepted);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
}

// kTlsPriority is the string the QUIC sessions set (quic/tls_session.cpp).
TEST(TlsParameters, ThePriorityInUseAllowsOnlyTls13AeadsAndP256Signatures) {
  gnutls_priority_t raw = nullptr;
  const char* errorAt = nullptr;
  const int rc = gnutls_priority_init(&raw, kTlsPriority, &errorAt);
  ASSERT_EQ(rc, 0) << gnutls_strerror(rc) << " at " << (errorAt ? errorAt : "?");
  std::unique_ptr<std::remove_pointer_t<gnutls_priority_t>, decltype(&gnutls_priority_deinit)> priority(
      raw, &gnutls_priority_deinit);

  const unsigned int* list = nullptr;
  int count = gnutls_priority_protocol_list(priority.get(), &list);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0], static_cast<unsigned>(GNUTLS_TLS1_3));

  count = gnutls_priority_sign_list(priority.get(), &list);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0], static_cast<unsigned>(GNUTLS_SIGN_ECDSA_SECP256R1_SHA256));

  count = gnutls_priority_cipher_list(priority.get(), &list);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(list[i] == GNUTLS_CIPHER_AES_128_GCM || list[i] == GNUTLS_CIPHER_AES_256_GCM ||
                list[i] == GNUTLS_CIPHER_CHACHA20_POLY1305)
        << gnutls_cipher_get_name(static_cast<gnutls_cipher_algorithm_t>(list[i]));
  }
  EXPECT_NE(std::string(kTlsPriority).find("%DISABLE_TLS13_COMPAT_MODE"), std::string::npos);
}

}  // namespace
}  // namespace corvalin
