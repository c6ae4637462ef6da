#include "security/certificate_builder.h"

#include <gnutls/x509.h>

#include <array>
#include <cerrno>

#include "security/gnutls_handles.h"

namespace corvalin {

namespace {

constexpr std::size_t kCoordinateSize = 32;

time_t wholeSeconds(std::chrono::system_clock::time_point time) {
  return static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
}

// The uncompressed point 04 || X || Y as GnuTLS's public key.
Result<UniquePubkey> importPoint(BytesView point) {
  if (point.size() != 1 + 2 * kCoordinateSize || point[0] != 0x04) {
    return Error{kGnutlsErrorDomain, GNUTLS_E_INVALID_REQUEST, "not an uncompressed P-256 public key"};
  }
  gnutls_pubkey_t raw = nullptr;
  if (int rc = gnutls_pubkey_init(&raw); rc < 0) return gnutlsError(rc);
  UniquePubkey key(raw);
  const gnutls_datum_t x = datumOf(point.subspan(1, kCoordinateSize));
  const gnutls_datum_t y = datumOf(point.subspan(1 + kCoordinateSize, kCoordinateSize));
  if (int rc = gnutls_pubkey_import_ecc_raw(key.get(), GNUTLS_ECC_CURVE_SECP256R1, &x, &y); rc < 0) {
    return gnutlsError(rc);
  }
  return key;
}

}  // namespace

Result<Bytes> makeCertificate(BytesView publicKey, std::string_view commonName, gnutls_privkey_t privateKey,
                              std::chrono::system_clock::time_point now, const RandomSource& random) {
  std::array<std::uint8_t, kSerialSize> serial{};
  if (auto drawn = random(serial); !drawn) return drawn.error();
  // Positive (top bit clear) and minimally encoded (no leading zero byte):
  // strict DER readers refuse an INTEGER that starts with a needless 0x00.
  serial[0] &= 0x7F;
  if (serial[0] == 0) serial[0] = 0x01;

  auto key = importPoint(publicKey);
  if (!key) return key.error();
  gnutls_x509_crt_t raw = nullptr;
  if (int rc = gnutls_x509_crt_init(&raw); rc < 0) return gnutlsError(rc);
  UniqueX509Crt crt(raw);
  int rc = gnutls_x509_crt_set_version(raw, 3);
  if (rc >= 0) rc = gnutls_x509_crt_set_serial(raw, serial.data(), serial.size());
  if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(raw, wholeSeconds(now - kNotBeforeMargin));
  if (rc >= 0) rc = gnutls_x509_crt_set_expiration_time(raw, wholeSeconds(now + kValidityAhead));
  if (rc >= 0) {
    rc = gnutls_x509_crt_set_dn_by_oid(raw, GNUTLS_OID_X520_COMMON_NAME, 0, commonName.data(),
                                       static_cast<unsigned>(commonName.size()));
  }
  if (rc >= 0) rc = gnutls_x509_crt_set_pubkey(raw, key->get());
  // Its own issuer: the issuer name is copied from the subject.
  if (rc >= 0) rc = gnutls_x509_crt_privkey_sign(raw, raw, privateKey, GNUTLS_DIG_SHA256, 0);
  if (rc < 0) return gnutlsError(rc);
  GnutlsDatum der;
  if (rc = gnutls_x509_crt_export2(raw, GNUTLS_X509_FMT_DER, der.out()); rc < 0) return gnutlsError(rc);
  return der.bytes();
}

}  // namespace corvalin
