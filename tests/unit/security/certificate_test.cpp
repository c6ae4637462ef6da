#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "security/certificate_builder.h"
#include "security/device_identity.h"
#include "security/fingerprint.h"
#include "security/peer_verification.h"
#include "temp_dir.h"

namespace corvalin {
namespace {

using namespace std::chrono;
using testing::TempDir;

struct KeyPair {
  UniquePrivkey key;
  Bytes publicKey;
};

KeyPair newKey() {
  auto key = generateP256Key();
  EXPECT_TRUE(key) << key.error().text;
  auto publicKey = privateKeyPublicPoint(key->get());
  EXPECT_TRUE(publicKey) << publicKey.error().text;
  return {std::move(*key), std::move(*publicKey)};
}

UniqueX509Crt parse(const Bytes& der) {
  auto certificate = importCertificate(der);
  EXPECT_TRUE(certificate) << certificate.error().text;
  return std::move(*certificate);
}

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) output += "\n[exit status " + std::to_string(status) + "]";
  return output;
}

const sys_seconds kNow = sys_days{2026y / 12 / 16} + 9h + 30min + 15s;

TEST(Certificate, ParsesAsVersion3WithTheStatedFieldsInGnutls) {
  KeyPair pair = newKey();
  auto der = makeCertificate(pair.publicKey, kCertificateCommonName, pair.key.get(), kNow + 250ms);
  ASSERT_TRUE(der) << der.error().text;
  auto crt = parse(*der);

  EXPECT_EQ(gnutls_x509_crt_get_version(crt.get()), 3);
  EXPECT_EQ(gnutls_x509_crt_get_signature_algorithm(crt.get()), GNUTLS_SIGN_ECDSA_SHA256);
  EXPECT_EQ(gnutls_x509_crt_get_activation_time(crt.get()), (kNow - 24h).time_since_epoch().count());
  EXPECT_EQ(gnutls_x509_crt_get_expiration_time(crt.get()), (kNow + days(7300)).time_since_epoch().count());

  char dn[256];
  std::size_t size = sizeof dn;
  ASSERT_EQ(gnutls_x509_crt_get_dn(crt.get(), dn, &size), 0);
  EXPECT_STREQ(dn, "CN=Corvalin device");
  size = sizeof dn;
  ASSERT_EQ(gnutls_x509_crt_get_issuer_dn(crt.get(), dn, &size), 0);
  EXPECT_STREQ(dn, "CN=Corvalin device");

  unsigned char serial[64];
  size = sizeof serial;
  ASSERT_EQ(gnutls_x509_crt_get_serial(crt.get(), serial, &size), 0);
  EXPECT_EQ(size, kSerialSize);
  EXPECT_LT(serial[0], 0x80);
  EXPECT_NE(serial[0], 0x00);

  // No extensions at all.
  char oid[128];
  size = sizeof oid;
  EXPECT_EQ(gnutls_x509_crt_get_extension_info(crt.get(), 0, oid, &size, nullptr),
            GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE);

  // The common name is a PrintableString (tag 0x13) in the DER, once for
  // the issuer and once for the subject: a string type every reader takes.
  const Bytes printableName = {0x13, 0x0F, 'C', 'o', 'r', 'v', 'a', 'l', 'i', 'n', ' ', 'd', 'e', 'v', 'i', 'c', 'e'};
  const auto first = std::search(der->begin(), der->end(), printableName.begin(), printableName.end());
  ASSERT_NE(first, der->end());
  EXPECT_NE(std::search(first + 1, der->end(), printableName.begin(), printableName.end()), der->end());
}

TEST(Certificate, ANameBeyondPrintableCharactersIsAUtf8String) {
  KeyPair pair = newKey();
  auto der = makeCertificate(pair.publicKey, "Caf\xC3\xA9 device", pair.key.get(), kNow);
  ASSERT_TRUE(der) << der.error().text;
  auto crt = parse(*der);
  char dn[256];
  std::size_t size = sizeof dn;
  ASSERT_EQ(gnutls_x509_crt_get_dn(crt.get(), dn, &size), 0);
  EXPECT_STREQ(dn, "CN=Caf\xC3\xA9 device");
  const Bytes utf8Name = {0x0C, 0x0C, 'C', 'a', 'f', 0xC3, 0xA9, ' ', 'd', 'e', 'v', 'i', 'c', 'e'};
  EXPECT_NE(std::search(der->begin(), der->end(), utf8Name.begin(), utf8Name.end()), der->end());
  EXPECT_TRUE(isValidSelfSigned(*der, kNow));
}

TEST(Certificate, IsSelfSignedAndVerifiesWithItsOwnKey) {
  KeyPair pair = newKey();
  auto der = makeCertificate(pair.publicKey, kCertificateCommonName, pair.key.get(), kNow);
  ASSERT_TRUE(der);
  auto crt = parse(*der);
  EXPECT_NE(gnutls_x509_crt_check_issuer(crt.get(), crt.get()), 0);

  auto selfSigned = isValidSelfSigned(*der, kNow);
  EXPECT_TRUE(selfSigned) << selfSigned.error().text;
  auto carried = certificatePublicKey(*der);
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, pair.publicKey);
  EXPECT_EQ(certificateFingerprint(*der).value(), publicKeyFingerprint(pair.publicKey));
}

TEST(Certificate, OpenSslReadsItAndChecksItsSelfSignature) {
  KeyPair pair = newKey();
  const auto now = time_point_cast<seconds>(system_clock::now());
  auto der = makeCertificate(pair.publicKey, kCertificateCommonName, pair.key.get(), now);
  ASSERT_TRUE(der);
  TempDir dir;
  const auto derFile = dir.path() / "certificate.der";
  const auto pemFile = dir.path() / "certificate.pem";
  std::ofstream(derFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(der->data()), static_cast<std::streamsize>(der->size()));

  const std::string text = run("openssl x509 -inform DER -in " + derFile.string() + " -text -noout 2>&1");
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << text;
  EXPECT_NE(text.find("Issuer: CN = Corvalin device"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: CN = Corvalin device"), std::string::npos) << text;
  EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos) << text;
  EXPECT_EQ(text.find("X509v3 extensions"), std::string::npos) << text;
  EXPECT_EQ(text.find("exit status"), std::string::npos) << text;

  // OpenSSL's own check of the signature, with the certificate as its anchor.
  run("openssl x509 -inform DER -in " + derFile.string() + " -out " + pemFile.string());
  const std::string verified =
      run("openssl verify -check_ss_sig -CAfile " + pemFile.string() + " " + pemFile.string() + " 2>&1");
  EXPECT_NE(verified.find(": OK"), std::string::npos) << verified;
}

TEST(Certificate, EndDatesFrom2050OnAreGeneralizedTime) {
  KeyPair pair = newKey();
  const sys_seconds late = sys_days{2031y / 6 / 1};
  auto der = makeCertificate(pair.publicKey, kCertificateCommonName, pair.key.get(), late);
  ASSERT_TRUE(der);
  auto crt = parse(*der);
  EXPECT_EQ(gnutls_x509_crt_get_activation_time(crt.get()), (late - 24h).time_since_epoch().count());
  EXPECT_EQ(gnutls_x509_crt_get_expiration_time(crt.get()), (late + days(7300)).time_since_epoch().count());
  EXPECT_TRUE(isValidSelfSigned(*der, late));
  // notBefore as UTCTime (two-digit year), notAfter as GeneralizedTime.
  const auto contains = [&](std::uint8_t tag, std::string_view text) {
    Bytes element = {tag, static_cast<std::uint8_t>(text.size())};
    element.insert(element.end(), text.begin(), text.end());
    return std::search(der->begin(), der->end(), element.begin(), element.end()) != der->end();
  };
  EXPECT_TRUE(contains(0x17, "310531000000Z"));
  EXPECT_TRUE(contains(0x18, "20510527000000Z"));
}

TEST(Certificate, SerialsAreFreshPositiveAndMinimal) {
  KeyPair pair = newKey();
  // A random source that yields a leading zero byte and then one with the
  // top bit set: both must still give a 16-byte positive minimal INTEGER.
  for (std::uint8_t first : {0x00, 0x80, 0xFF}) {
    RandomSource source = [first](std::span<std::uint8_t> out) {
      std::fill(out.begin(), out.end(), 0x05);
      out[0] = first;
      return Result<void>();
    };
    auto der = makeCertificate(pair.publicKey, kCertificateCommonName, pair.key.get(), kNow, source);
    ASSERT_TRUE(der);
    auto crt = parse(*der);
    unsigned char serial[64];
    std::size_t size = sizeof serial;
    ASSERT_EQ(gnutls_x509_crt_get_serial(crt.get(), serial, &size), 0);
    EXPECT_EQ(size, 16u) << int(first);
    EXPECT_GT(serial[0], 0x00);
    EXPECT_LT(serial[0], 0x80);
  }
  auto a = makeCertificate(pair.publicKey, kCertificateCommonName, pair.key.get(), kNow);
  auto b = makeCertificate(pair.publicKey, kCertificateCommonName, pair.key.get(), kNow);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST(Certificate, AFailingRandomSourceIsAnError) {
  KeyPair pair = newKey();
  RandomSource broken = [](std::span<std::uint8_t>) { return Result<void>(Error{"GnuTLS", -1, "no entropy"}); };
  auto der = makeCertificate(pair.publicKey, kCertificateCommonName, pair.key.get(), kNow, broken);
  ASSERT_FALSE(der);
  EXPECT_EQ(der.error().text, "no entropy");
}

TEST(Certificate, APublicKeyThatIsNotAnUncompressedPointIsAnError) {
  KeyPair pair = newKey();
  Bytes compressed(pair.publicKey.begin(), pair.publicKey.begin() + 33);
  compressed[0] = 0x02;
  Bytes wrongPrefix = pair.publicKey;
  wrongPrefix[0] = 0x05;
  for (const Bytes& key : {Bytes{}, compressed, wrongPrefix, Bytes(pair.publicKey.begin(), pair.publicKey.end() - 1)}) {
    auto der = makeCertificate(key, kCertificateCommonName, pair.key.get(), kNow);
    ASSERT_FALSE(der) << key.size();
    EXPECT_EQ(der.error().text, "not an uncompressed P-256 public key");
  }
}

TEST(Fingerprint, TwoCertificatesForOneKeyShareTheFingerprint) {
  KeyPair pair = newKey();
  auto first = makeCertificate(pair.publicKey, kCertificateCommonName, pair.key.get(), kNow);
  auto second = makeCertificate(pair.publicKey, "another name", pair.key.get(), kNow + days(400));
  ASSERT_TRUE(first && second);
  ASSERT_NE(*first, *second);
  EXPECT_EQ(certificateFingerprint(*first).value(), certificateFingerprint(*second).value());

  KeyPair other = newKey();
  auto third = makeCertificate(other.publicKey, kCertificateCommonName, other.key.get(), kNow);
  ASSERT_TRUE(third);
  EXPECT_NE(certificateFingerprint(*first).value(), certificateFingerprint(*third).value());
}

TEST(Fingerprint, IsTheSha256OfTheUncompressedPoint) {
  // SHA-256 of a fixed 65-byte input computed independently (sha256sum).
  Bytes point(65, 0);
  point[0] = 0x04;
  for (std::size_t i = 1; i < point.size(); ++i) point[i] = static_cast<std::uint8_t>(i);
  const Fingerprint fingerprint = publicKeyFingerprint(point);
  TempDir dir;
  const auto file = dir.path() / "point";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(point.data()), 65);
  const std::string expected = run("sha256sum " + file.string()).substr(0, 64);
  std::string actual;
  for (auto byte : fingerprint) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    actual += hex;
  }
  EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace corvalin
