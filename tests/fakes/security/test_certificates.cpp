#include "test_certificates.h"

#include <gnutls/x509.h>

#include "security/certificate_builder.h"
#include "security/der.h"
#include "security/device_identity.h"

namespace corvalin::testing {

Result<ForeignCertificate> makeForeignCertificate(gnutls_pk_algorithm_t algorithm, unsigned int bits,
                                                  std::chrono::system_clock::time_point notBefore,
                                                  std::chrono::system_clock::time_point notAfter) {
  gnutls_x509_privkey_t rawKey = nullptr;
  if (int rc = gnutls_x509_privkey_init(&rawKey); rc < 0) return gnutlsError(rc);
  UniqueX509Privkey key(rawKey);
  if (int rc = gnutls_x509_privkey_generate(key.get(), algorithm, bits, 0); rc < 0) return gnutlsError(rc);

  gnutls_x509_crt_t rawCrt = nullptr;
  if (int rc = gnutls_x509_crt_init(&rawCrt); rc < 0) return gnutlsError(rc);
  UniqueX509Crt crt(rawCrt);
  const unsigned char serial[] = {0x01, 0x02, 0x03, 0x04};
  const auto toTime = [](std::chrono::system_clock::time_point t) {
    return static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  };
  int rc = gnutls_x509_crt_set_version(crt.get(), 3);
  if (rc >= 0) rc = gnutls_x509_crt_set_serial(crt.get(), serial, sizeof serial);
  if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(crt.get(), toTime(notBefore));
  if (rc >= 0) rc = gnutls_x509_crt_set_expiration_time(crt.get(), toTime(notAfter));
  if (rc >= 0) rc = gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0, "foreign", 7);
  if (rc >= 0) rc = gnutls_x509_crt_set_issuer_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0, "foreign", 7);
  if (rc >= 0) rc = gnutls_x509_crt_set_key(crt.get(), key.get());
  if (rc >= 0) rc = gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_SHA256, 0);
  if (rc < 0) return gnutlsError(rc);

  ForeignCertificate result;
  GnutlsDatum der;
  if (rc = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, der.out()); rc < 0) return gnutlsError(rc);
  result.certificateDer = der.bytes();
  GnutlsDatum keyDer;
  rc = gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, keyDer.out());
  if (rc < 0) return gnutlsError(rc);
  result.privateKeyDer = keyDer.bytes();
  return result;
}

Result<Bytes> makeCertificateSignedByOtherKey(std::chrono::system_clock::time_point now) {
  auto carried = generateP256Key();
  auto signer = generateP256Key();
  if (!carried) return carried.error();
  if (!signer) return signer.error();
  auto publicKey = privateKeyPublicPoint(carried->get());
  if (!publicKey) return publicKey.error();
  const Bytes serial(16, 0x11);
  const Bytes tbs = makeTbsCertificate(*publicKey, kCertificateCommonName, serial, now);
  auto signature = signEcdsaSha256(signer->get(), tbs);
  if (!signature) return signature.error();
  const Bytes algorithm = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
  const Bytes signatureValue = derBitString(*signature);
  return derSequence({tbs, algorithm, signatureValue});
}

}  // namespace corvalin::testing
