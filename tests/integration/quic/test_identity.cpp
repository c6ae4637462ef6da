#include "test_identity.h"

#include <gnutls/abstract.h>
#include <gnutls/x509.h>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace corvalin::quic::testing {
namespace {

struct CrtDeleter {
  void operator()(gnutls_x509_crt_t c) const { gnutls_x509_crt_deinit(c); }
};
struct KeyDeleter {
  void operator()(gnutls_x509_privkey_t k) const { gnutls_x509_privkey_deinit(k); }
};

void check(int rv, const char* what) {
  if (rv < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
}

Bytes take(gnutls_datum_t& datum) {
  Bytes bytes(datum.data, datum.data + datum.size);
  gnutls_free(datum.data);
  datum.data = nullptr;
  return bytes;
}

}  // namespace

TlsIdentity makeTestIdentity(const std::string& commonName) {
  gnutls_x509_privkey_t rawKey;
  check(gnutls_x509_privkey_init(&rawKey), "privkey init");
  std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, KeyDeleter> key(rawKey);
  check(gnutls_x509_privkey_generate(rawKey, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "generate");
  gnutls_x509_crt_t rawCrt;
  check(gnutls_x509_crt_init(&rawCrt), "crt init");
  std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CrtDeleter> crt(rawCrt);
  check(gnutls_x509_crt_set_version(rawCrt, 3), "version");
  unsigned char serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  check(gnutls_x509_crt_set_serial(rawCrt, serial, sizeof serial), "serial");
  time_t now = time(nullptr);
  check(gnutls_x509_crt_set_activation_time(rawCrt, now - 3600), "activation");
  check(gnutls_x509_crt_set_expiration_time(rawCrt, now + 86400 * 365), "expiration");
  check(gnutls_x509_crt_set_dn_by_oid(rawCrt, GNUTLS_OID_X520_COMMON_NAME, 0, commonName.data(), commonName.size()),
        "dn");
  check(gnutls_x509_crt_set_issuer_dn_by_oid(rawCrt, GNUTLS_OID_X520_COMMON_NAME, 0, commonName.data(),
                                             commonName.size()),
        "issuer");
  check(gnutls_x509_crt_set_key(rawCrt, rawKey), "set key");
  check(gnutls_x509_crt_sign2(rawCrt, rawCrt, rawKey, GNUTLS_DIG_SHA256, 0), "sign");
  TlsIdentity identity;
  gnutls_datum_t out{};
  check(gnutls_x509_crt_export2(rawCrt, GNUTLS_X509_FMT_DER, &out), "export crt");
  identity.certificateDer = take(out);
  check(gnutls_x509_privkey_export2_pkcs8(rawKey, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &out), "export key");
  identity.privateKeyDer = take(out);
  return identity;
}

}  // namespace corvalin::quic::testing
