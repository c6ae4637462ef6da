#include "test_certificates.h"

#include <gnutls/x509.h>

#include <string_view>

#include "security/certificate_builder.h"
#include "security/device_identity.h"

namespace corvalin::testing {

namespace {

time_t toTime(std::chrono::system_clock::time_point t) {
  return static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

Result<UniqueX509Privkey> generateKey(gnutls_pk_algorithm_t algorithm, unsigned int bits) {
  gnutls_x509_privkey_t rawKey = nullptr;
  if (int rc = gnutls_x509_privkey_init(&rawKey); rc < 0) return gnutlsError(rc);
  UniqueX509Privkey key(rawKey);
  if (int rc = gnutls_x509_privkey_generate(key.get(), algorithm, bits, 0); rc < 0) return gnutlsError(rc);
  return key;
}

// A version 3 certificate for `key` named `name`, signed by the issuer's key
// (itself when no issuer is given); an authority may issue others.
Result<UniqueX509Crt> makeCertificate(gnutls_x509_privkey_t key, const std::string& name,
                                      std::chrono::system_clock::time_point notBefore,
                                      std::chrono::system_clock::time_point notAfter, bool authority = false,
                                      gnutls_x509_crt_t issuer = nullptr, gnutls_x509_privkey_t issuerKey = nullptr) {
  gnutls_x509_crt_t rawCrt = nullptr;
  if (int rc = gnutls_x509_crt_init(&rawCrt); rc < 0) return gnutlsError(rc);
  UniqueX509Crt crt(rawCrt);
  const unsigned char serial[] = {0x01, 0x02, 0x03, 0x04};
  int rc = gnutls_x509_crt_set_version(crt.get(), 3);
  if (rc >= 0) rc = gnutls_x509_crt_set_serial(crt.get(), serial, sizeof serial);
  if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(crt.get(), toTime(notBefore));
  if (rc >= 0) rc = gnutls_x509_crt_set_expiration_time(crt.get(), toTime(notAfter));
  if (rc >= 0) {
    rc = gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                       static_cast<unsigned>(name.size()));
  }
  if (rc >= 0) rc = gnutls_x509_crt_set_key(crt.get(), key);
  if (rc >= 0 && authority) rc = gnutls_x509_crt_set_ca_status(crt.get(), 1);
  if (rc >= 0) {
    rc = issuer ? gnutls_x509_crt_sign2(crt.get(), issuer, issuerKey, GNUTLS_DIG_SHA256, 0)
                : gnutls_x509_crt_sign2(crt.get(), crt.get(), key, GNUTLS_DIG_SHA256, 0);
  }
  if (rc < 0) return gnutlsError(rc);
  return crt;
}

Result<Bytes> exportCertificate(gnutls_x509_crt_t crt) {
  GnutlsDatum der;
  if (int rc = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, der.out()); rc < 0) return gnutlsError(rc);
  return der.bytes();
}

Result<Bytes> exportKey(gnutls_x509_privkey_t key) {
  GnutlsDatum der;
  int rc = gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, der.out());
  if (rc < 0) return gnutlsError(rc);
  return der.bytes();
}

}  // namespace

Result<ForeignCertificate> makeForeignCertificate(gnutls_pk_algorithm_t algorithm, unsigned int bits,
                                                  std::chrono::system_clock::time_point notBefore,
                                                  std::chrono::system_clock::time_point notAfter) {
  auto key = generateKey(algorithm, bits);
  if (!key) return key.error();
  auto crt = makeCertificate(key->get(), "foreign", notBefore, notAfter);
  if (!crt) return crt.error();
  auto certificateDer = exportCertificate(crt->get());
  auto privateKeyDer = exportKey(key->get());
  if (!certificateDer) return certificateDer.error();
  if (!privateKeyDer) return privateKeyDer.error();
  return ForeignCertificate{std::move(*certificateDer), std::move(*privateKeyDer)};
}

Result<IssuedChain> makeIssuedChain(std::chrono::system_clock::time_point now) {
  const auto day = std::chrono::hours(24);
  auto issuerKey = generateKey(GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1));
  auto key = generateKey(GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1));
  if (!issuerKey) return issuerKey.error();
  if (!key) return key.error();
  auto issuer = makeCertificate(issuerKey->get(), "issuer", now - day, now + 365 * day, true);
  if (!issuer) return issuer.error();
  auto crt = makeCertificate(key->get(), std::string(kCertificateCommonName), now - day, now + 365 * day, false,
                             issuer->get(), issuerKey->get());
  if (!crt) return crt.error();
  auto certificateDer = exportCertificate(crt->get());
  auto privateKeyDer = exportKey(key->get());
  auto issuerDer = exportCertificate(issuer->get());
  if (!certificateDer) return certificateDer.error();
  if (!privateKeyDer) return privateKeyDer.error();
  if (!issuerDer) return issuerDer.error();
  return IssuedChain{std::move(*certificateDer), std::move(*privateKeyDer), std::move(*issuerDer)};
}

Result<Bytes> makeCertificateSignedByOtherKey(std::chrono::system_clock::time_point now) {
  auto carried = generateP256Key();
  if (!carried) return carried.error();
  auto publicKey = privateKeyPublicPoint(carried->get());
  if (!publicKey) return publicKey.error();
  return makeCertificateSignedByOtherKey(*publicKey, now);
}

Result<Bytes> makeCertificateSignedByOtherKey(BytesView publicKey, std::chrono::system_clock::time_point now) {
  auto signer = generateP256Key();
  if (!signer) return signer.error();
  if (publicKey.size() != 65 || publicKey[0] != 0x04) return gnutlsError(GNUTLS_E_INVALID_REQUEST);
  gnutls_pubkey_t rawKey = nullptr;
  if (int rc = gnutls_pubkey_init(&rawKey); rc < 0) return gnutlsError(rc);
  UniquePubkey key(rawKey);
  const gnutls_datum_t x = datumOf(publicKey.subspan(1, 32));
  const gnutls_datum_t y = datumOf(publicKey.subspan(33, 32));
  if (int rc = gnutls_pubkey_import_ecc_raw(rawKey, GNUTLS_ECC_CURVE_SECP256R1, &x, &y); rc < 0) return gnutlsError(rc);
  gnutls_x509_crt_t rawCrt = nullptr;
  if (int rc = gnutls_x509_crt_init(&rawCrt); rc < 0) return gnutlsError(rc);
  UniqueX509Crt crt(rawCrt);
  const unsigned char serial[16] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                    0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
  const std::string_view name = kCertificateCommonName;
  int rc = gnutls_x509_crt_set_version(rawCrt, 3);
  if (rc >= 0) rc = gnutls_x509_crt_set_serial(rawCrt, serial, sizeof serial);
  if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(rawCrt, toTime(now - std::chrono::hours(24)));
  if (rc >= 0) rc = gnutls_x509_crt_set_expiration_time(rawCrt, toTime(now + std::chrono::hours(24 * 365)));
  if (rc >= 0) {
    rc = gnutls_x509_crt_set_dn_by_oid(rawCrt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                       static_cast<unsigned>(name.size()));
  }
  if (rc >= 0) rc = gnutls_x509_crt_set_pubkey(rawCrt, rawKey);
  // Its own name as issuer, the other key's signature.
  if (rc >= 0) rc = gnutls_x509_crt_privkey_sign(rawCrt, rawCrt, signer->get(), GNUTLS_DIG_SHA256, 0);
  if (rc < 0) return gnutlsError(rc);
  return exportCertificate(rawCrt);
}

}  // namespace corvalin::testing
