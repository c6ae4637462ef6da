#include "security/fingerprint.h"

#include <gnutls/crypto.h>

#include <algorithm>
#include <cstdio>

#include "security/gnutls_handles.h"
#include "support/base64.h"

namespace corvalin {

namespace {

// Strips leading zeros, then left-pads to 32 bytes.
bool appendCoordinate(BytesView value, Bytes& out) {
  while (!value.empty() && value.front() == 0) value = value.subspan(1);
  if (value.size() > 32) return false;
  out.insert(out.end(), 32 - value.size(), 0);
  out.insert(out.end(), value.begin(), value.end());
  return true;
}

}  // namespace

std::optional<Bytes> uncompressedPoint(BytesView x, BytesView y) {
  Bytes point;
  point.reserve(kPublicKeySize);
  point.push_back(0x04);
  if (!appendCoordinate(x, point) || !appendCoordinate(y, point)) return std::nullopt;
  return point;
}

Fingerprint publicKeyFingerprint(BytesView publicKey) {
  Fingerprint digest{};
  // SHA-256 over memory cannot fail once the library is loaded.
  gnutls_hash_fast(GNUTLS_DIG_SHA256, publicKey.data(), publicKey.size(), digest.data());
  return digest;
}

Result<Bytes> certificatePublicKey(BytesView certificateDer) {
  auto certificate = importCertificate(certificateDer);
  if (!certificate) return certificate.error();
  if (gnutls_x509_crt_get_pk_algorithm(certificate->get(), nullptr) != GNUTLS_PK_ECDSA) {
    return Error{kSecurityErrorDomain, GNUTLS_E_UNKNOWN_PK_ALGORITHM, "the certificate's key is not an EC key"};
  }
  gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
  GnutlsDatum x, y;
  if (int rc = gnutls_x509_crt_get_pk_ecc_raw(certificate->get(), &curve, x.out(), y.out()); rc < 0) {
    return gnutlsError(rc);
  }
  if (curve != GNUTLS_ECC_CURVE_SECP256R1) {
    return Error{kSecurityErrorDomain, GNUTLS_E_ECC_UNSUPPORTED_CURVE, "the certificate's key is not a P-256 key"};
  }
  auto point = uncompressedPoint(x.view(), y.view());
  if (!point) return Error{kSecurityErrorDomain, GNUTLS_E_PK_INVALID_PUBKEY, "the certificate's key is malformed"};
  return std::move(*point);
}

Result<Fingerprint> certificateFingerprint(BytesView certificateDer) {
  auto publicKey = certificatePublicKey(certificateDer);
  if (!publicKey) return publicKey.error();
  return publicKeyFingerprint(*publicKey);
}

std::string shortFingerprint(BytesView bytes) {
  std::string text;
  const std::size_t count = std::min<std::size_t>(bytes.size(), 6);
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 2 || i == 4) text.push_back('-');  // before the 5th and the 9th digit
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text.append(digits, 2);
  }
  return text;
}

std::string fingerprintText(const Fingerprint& fingerprint) {
  return base64::encodeUrl(fingerprint);
}

std::optional<Fingerprint> fingerprintFromText(std::string_view text) {
  auto bytes = base64::decodeUrl(text);
  if (!bytes) return std::nullopt;
  return fingerprintFromBytes(*bytes);
}

std::optional<Fingerprint> fingerprintFromBytes(BytesView bytes) {
  if (bytes.size() != kFingerprintSize) return std::nullopt;
  Fingerprint fingerprint{};
  std::copy(bytes.begin(), bytes.end(), fingerprint.begin());
  return fingerprint;
}

}  // namespace corvalin
