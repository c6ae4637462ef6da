#include "security/certificate_builder.h"

#include <array>

#include "security/der.h"
#include "security/gnutls_handles.h"

namespace corvalin {

namespace {

// ecdsa-with-SHA256 (1.2.840.10045.4.3.2), no parameters.
constexpr std::array<std::uint8_t, 12> kEcdsaWithSha256 = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                                           0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
// commonName (2.5.4.3)
constexpr std::array<std::uint8_t, 5> kCommonNameOid = {0x06, 0x03, 0x55, 0x04, 0x03};
// id-ecPublicKey (1.2.840.10045.2.1)
constexpr std::array<std::uint8_t, 9> kEcPublicKeyOid = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// prime256v1 (1.2.840.10045.3.1.7)
constexpr std::array<std::uint8_t, 10> kPrime256v1Oid = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
// [0] { INTEGER 2 }: X.509 version 3
constexpr std::array<std::uint8_t, 5> kVersion3 = {0xA0, 0x03, 0x02, 0x01, 0x02};

Bytes name(std::string_view commonName) {
  const Bytes utf8 = derUtf8String(commonName);
  const Bytes attribute = derSequence({kCommonNameOid, utf8});
  const Bytes relativeName = derSet({attribute});
  return derSequence({relativeName});
}

}  // namespace

Bytes makeTbsCertificate(BytesView publicKey, std::string_view commonName, BytesView serial,
                         std::chrono::system_clock::time_point now) {
  const Bytes serialNumber = derElement(der::kInteger, serial);
  const Bytes issuer = name(commonName);
  const Bytes notBefore = derTime(now - kNotBeforeMargin);
  const Bytes notAfter = derTime(now + kValidityAhead);
  const Bytes validity = derSequence({notBefore, notAfter});
  const Bytes algorithm = derSequence({kEcPublicKeyOid, kPrime256v1Oid});
  const Bytes keyBits = derBitString(publicKey);
  const Bytes subjectPublicKeyInfo = derSequence({algorithm, keyBits});
  return derSequence({kVersion3, serialNumber, kEcdsaWithSha256, issuer, validity, issuer, subjectPublicKeyInfo});
}

Result<Bytes> signEcdsaSha256(gnutls_privkey_t privateKey, BytesView message) {
  const gnutls_datum_t data = datumOf(message);
  GnutlsDatum signature;
  if (int rc = gnutls_privkey_sign_data(privateKey, GNUTLS_DIG_SHA256, 0, &data, signature.out()); rc < 0) {
    return gnutlsError(rc);
  }
  return signature.bytes();
}

Result<Bytes> makeCertificate(BytesView publicKey, std::string_view commonName, gnutls_privkey_t privateKey,
                              std::chrono::system_clock::time_point now, const RandomSource& random) {
  std::array<std::uint8_t, kSerialSize> serial{};
  if (auto drawn = random(serial); !drawn) return drawn.error();
  // Positive (top bit clear) and minimally encoded (no leading zero byte):
  // strict DER readers refuse an INTEGER that starts with a needless 0x00.
  serial[0] &= 0x7F;
  if (serial[0] == 0) serial[0] = 0x01;

  const Bytes tbs = makeTbsCertificate(publicKey, commonName, serial, now);
  auto signature = signEcdsaSha256(privateKey, tbs);
  if (!signature) return signature.error();
  const Bytes signatureValue = derBitString(*signature);
  return derSequence({tbs, kEcdsaWithSha256, signatureValue});
}

}  // namespace corvalin
