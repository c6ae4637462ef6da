#include "security/device_identity.h"

#include <gnutls/crypto.h>

#include <cerrno>
#include <cstring>

#include "security/certificate_builder.h"

namespace corvalin {

Error IdentityError::keychain(std::string_view operation, int status, std::string_view message) {
  return Error{kDomain, kKeychain,
               "keychain: " + std::string(operation) + " failed (" + std::to_string(status) + ": " +
                   (message.empty() ? std::string("?") : std::string(message)) + ")"};
}

Error IdentityError::missing() {
  return Error{kDomain, kMissing, "identity not found"};
}

Error IdentityError::badCertificate() {
  return Error{kDomain, kBadCertificate, "could not build certificate"};
}

DeviceIdentity::DeviceIdentity(UniquePrivkey privateKey, Bytes privateKeyDer, Bytes publicKey, Bytes certificateDer)
    : privateKey_(std::move(privateKey)),
      privateKeyDer_(std::move(privateKeyDer)),
      publicKey_(std::move(publicKey)),
      certificateDer_(std::move(certificateDer)),
      fingerprint_(publicKeyFingerprint(publicKey_)) {}

DeviceIdentity::~DeviceIdentity() {
  // Leave no copy of the private key in freed memory.
  if (!privateKeyDer_.empty()) gnutls_memset(privateKeyDer_.data(), 0, privateKeyDer_.size());
}

std::string DeviceIdentity::description() const {
  return shortFingerprint(fingerprint_) + " · software key";
}

Result<UniquePrivkey> generateP256Key() {
  gnutls_privkey_t raw = nullptr;
  if (int rc = gnutls_privkey_init(&raw); rc < 0) return gnutlsError(rc);
  UniquePrivkey key(raw);
  if (int rc = gnutls_privkey_generate(key.get(), GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
      rc < 0) {
    return gnutlsError(rc);
  }
  return key;
}

Result<Bytes> exportPrivateKeyPkcs8(gnutls_privkey_t key) {
  gnutls_x509_privkey_t raw = nullptr;
  if (int rc = gnutls_privkey_export_x509(key, &raw); rc < 0) return gnutlsError(rc);
  UniqueX509Privkey x509(raw);
  GnutlsDatum der;
  if (int rc =
          gnutls_x509_privkey_export2_pkcs8(x509.get(), GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, der.out());
      rc < 0) {
    return gnutlsError(rc);
  }
  Bytes bytes = der.bytes();
  gnutls_memset(der.out()->data, 0, der.out()->size);
  return bytes;
}

Result<UniquePrivkey> importPrivateKeyPkcs8(BytesView der) {
  gnutls_x509_privkey_t rawX509 = nullptr;
  if (int rc = gnutls_x509_privkey_init(&rawX509); rc < 0) return gnutlsError(rc);
  UniqueX509Privkey x509(rawX509);
  const gnutls_datum_t data = datumOf(der);
  if (int rc = gnutls_x509_privkey_import_pkcs8(x509.get(), &data, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
      rc < 0) {
    return gnutlsError(rc);
  }
  gnutls_privkey_t raw = nullptr;
  if (int rc = gnutls_privkey_init(&raw); rc < 0) return gnutlsError(rc);
  UniquePrivkey key(raw);
  if (int rc = gnutls_privkey_import_x509(key.get(), x509.get(), GNUTLS_PRIVKEY_IMPORT_COPY); rc < 0) {
    return gnutlsError(rc);
  }
  return key;
}

Result<Bytes> privateKeyPublicPoint(gnutls_privkey_t key) {
  if (gnutls_privkey_get_pk_algorithm(key, nullptr) != GNUTLS_PK_ECDSA) {
    return Error{kSecurityErrorDomain, GNUTLS_E_UNKNOWN_PK_ALGORITHM, "the key is not an EC key"};
  }
  gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
  GnutlsDatum x, y;
  if (int rc = gnutls_privkey_export_ecc_raw2(key, &curve, x.out(), y.out(), nullptr, GNUTLS_EXPORT_FLAG_NO_LZ);
      rc < 0) {
    return gnutlsError(rc);
  }
  if (curve != GNUTLS_ECC_CURVE_SECP256R1) {
    return Error{kSecurityErrorDomain, GNUTLS_E_ECC_UNSUPPORTED_CURVE, "the key is not a P-256 key"};
  }
  auto point = uncompressedPoint(x.view(), y.view());
  if (!point) return Error{kSecurityErrorDomain, GNUTLS_E_PK_INVALID_PUBKEY, "the key is malformed"};
  return std::move(*point);
}

Result<Bytes> findIdentity(BytesView publicKey, const std::vector<Bytes>& certificates) {
  for (const Bytes& certificate : certificates) {
    auto key = certificatePublicKey(certificate);
    if (key && std::equal(key->begin(), key->end(), publicKey.begin(), publicKey.end())) return certificate;
  }
  return IdentityError::missing();
}

Result<DeviceIdentityPtr> loadIdentity(const SecretStore& store) {
  auto keyItem = store.read(DeviceIdentity::kKeyItem);
  if (!keyItem) return IdentityError::keychain("find key", keyItem.error().code, keyItem.error().text);
  if (!keyItem->has_value()) return IdentityError::keychain("find key", ENOENT, std::strerror(ENOENT));
  Bytes keyDer = std::move(**keyItem);

  auto key = importPrivateKeyPkcs8(keyDer);
  if (!key) return IdentityError::missing();
  auto publicKey = privateKeyPublicPoint(key->get());
  if (!publicKey) return IdentityError::missing();

  auto certificateItem = store.read(DeviceIdentity::kCertificateItem);
  if (!certificateItem) {
    return IdentityError::keychain("find identity", certificateItem.error().code, certificateItem.error().text);
  }
  if (!certificateItem->has_value()) return IdentityError::missing();
  auto certificate = findIdentity(*publicKey, {std::move(**certificateItem)});
  if (!certificate) return certificate.error();

  return DeviceIdentityPtr(std::make_shared<const DeviceIdentity>(std::move(*key), std::move(keyDer),
                                                                  std::move(*publicKey), std::move(*certificate)));
}

Result<DeviceIdentityPtr> createIdentity(SecretStore& store, std::chrono::system_clock::time_point now,
                                         const RandomSource& random) {
  (void)store.remove(DeviceIdentity::kKeyItem);
  (void)store.remove(DeviceIdentity::kCertificateItem);

  auto key = generateP256Key();
  if (!key) return key.error();
  auto keyDer = exportPrivateKeyPkcs8(key->get());
  if (!keyDer) return keyDer.error();
  auto publicKey = privateKeyPublicPoint(key->get());
  if (!publicKey) return IdentityError::missing();

  auto certificate = makeCertificate(*publicKey, kCertificateCommonName, key->get(), now, random);
  if (!certificate) return certificate.error();
  if (!importCertificate(*certificate)) return IdentityError::badCertificate();

  // The key first: a certificate without its key would be useless, while a
  // key without a certificate makes the next start create both afresh.
  if (auto written = store.write(DeviceIdentity::kKeyItem, *keyDer); !written) {
    gnutls_memset(keyDer->data(), 0, keyDer->size());
    return IdentityError::keychain("store key", written.error().code, written.error().text);
  }
  gnutls_memset(keyDer->data(), 0, keyDer->size());
  if (auto written = store.write(DeviceIdentity::kCertificateItem, *certificate); !written) {
    return IdentityError::keychain("store certificate", written.error().code, written.error().text);
  }
  return loadIdentity(store);
}

}  // namespace corvalin
