#include "security/device_identity.h"

#include <gnutls/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "security/certificate_builder.h"
#include "security/peer_verification.h"

namespace corvalin {

Error IdentityError::storage(std::string_view operation, int status, std::string_view message) {
  return Error{kDomain, kStorage,
               "secret store: " + std::string(operation) + " failed (" + std::to_string(status) + ": " +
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
  if (!keyItem) return IdentityError::storage("find key", keyItem.error().code, keyItem.error().text);
  if (!keyItem->has_value()) return IdentityError::storage("find key", ENOENT, std::strerror(ENOENT));
  Bytes keyDer = std::move(**keyItem);

  auto key = importPrivateKeyPkcs8(keyDer);
  if (!key) return IdentityError::missing();
  auto publicKey = privateKeyPublicPoint(key->get());
  if (!publicKey) return IdentityError::missing();

  auto certificateItem = store.read(DeviceIdentity::kCertificateItem);
  if (!certificateItem) {
    return IdentityError::storage("find identity", certificateItem.error().code, certificateItem.error().text);
  }
  if (!certificateItem->has_value()) return IdentityError::missing();
  auto certificate = findIdentity(*publicKey, {std::move(**certificateItem)});
  if (!certificate) return certificate.error();

  return DeviceIdentityPtr(std::make_shared<const DeviceIdentity>(std::move(*key), std::move(keyDer),
                                                                  std::move(*publicKey), std::move(*certificate)));
}

namespace {

// A key and its certificate, made but not yet stored.
struct MadeIdentity {
  UniquePrivkey key;
  Bytes keyDer;
  Bytes publicKey;
  Bytes certificate;

  MadeIdentity() = default;
  MadeIdentity(MadeIdentity&&) = default;
  ~MadeIdentity() {
    if (!keyDer.empty()) gnutls_memset(keyDer.data(), 0, keyDer.size());
  }

  DeviceIdentityPtr identity() {
    return std::make_shared<const DeviceIdentity>(std::move(key), keyDer, std::move(publicKey), std::move(certificate));
  }
};

Result<MadeIdentity> makeIdentity(std::chrono::system_clock::time_point now, const RandomSource& random) {
  MadeIdentity made;
  auto key = generateP256Key();
  if (!key) return key.error();
  made.key = std::move(*key);
  auto keyDer = exportPrivateKeyPkcs8(made.key.get());
  if (!keyDer) return keyDer.error();
  made.keyDer = std::move(*keyDer);
  auto publicKey = privateKeyPublicPoint(made.key.get());
  if (!publicKey) return IdentityError::missing();
  made.publicKey = std::move(*publicKey);
  auto certificate = makeCertificate(made.publicKey, kCertificateCommonName, made.key.get(), now, random);
  if (!certificate) return certificate.error();
  if (!importCertificate(*certificate)) return IdentityError::badCertificate();
  made.certificate = std::move(*certificate);
  return made;
}

Error storeError(std::string_view operation, const Error& error) {
  return IdentityError::storage(operation, error.code, error.text);
}

// The certificate first: while the old key stands, a certificate that does
// not match it is only remade at the next start (same fingerprint). The
// key, written last, is what makes the new identity the one.
Result<void> storeIdentity(SecretStore& store, const MadeIdentity& made) {
  if (auto written = store.write(DeviceIdentity::kCertificateItem, made.certificate); !written) {
    return storeError("store certificate", written.error());
  }
  if (auto written = store.write(DeviceIdentity::kKeyItem, made.keyDer); !written) {
    return storeError("store key", written.error());
  }
  return {};
}

// Why a stored certificate cannot serve `publicKey` at `now`; none when it can.
std::optional<std::string> certificateProblem(const Result<std::optional<Bytes>>& item, BytesView publicKey,
                                              std::chrono::system_clock::time_point now) {
  if (!item) return item.error().text;
  if (!item->has_value()) return "it is missing";
  const Bytes& certificate = **item;
  if (certificate.empty()) return "it is empty";
  auto key = certificatePublicKey(certificate);
  if (!key) return "it cannot be read";
  if (!std::equal(key->begin(), key->end(), publicKey.begin(), publicKey.end())) return "it is for another key";
  if (auto valid = isValidSelfSigned(certificate, now); !valid) return valid.error().text;
  return std::nullopt;
}

}  // namespace

Result<DeviceIdentityPtr> createIdentity(SecretStore& store, std::chrono::system_clock::time_point now,
                                         const RandomSource& random) {
  auto made = makeIdentity(now, random);
  if (!made) return made.error();
  if (auto kept = store.keepAside(DeviceIdentity::kKeyItem); !kept) return storeError("store key", kept.error());
  if (auto stored = storeIdentity(store, *made); !stored) return stored.error();
  return made->identity();
}

Result<IdentityOutcome> loadOrCreateIdentity(SecretStore& store, std::chrono::system_clock::time_point now,
                                             const RandomSource& random) {
  auto keyItem = store.read(DeviceIdentity::kKeyItem);
  // Refused or unreadable: never replaced; the store's error says why and
  // what the user can do.
  if (!keyItem) return keyItem.error();

  IdentityOutcome outcome;
  std::string problem;
  if (!keyItem->has_value()) {
    auto certificate = store.read(DeviceIdentity::kCertificateItem);
    const bool leftOver = !certificate || certificate->has_value();
    auto made = makeIdentity(now, random);
    if (!made) return made.error();
    if (auto stored = storeIdentity(store, *made); !stored) return stored.error();
    outcome.identity = made->identity();
    outcome.source = leftOver ? IdentityOutcome::Source::replacedLostKey : IdentityOutcome::Source::created;
    if (leftOver) {
      outcome.notice =
          "identity: the key of this computer was missing beside its certificate; made a new identity "
          "(" +
          outcome.identity->description() + "): every paired device must pair again";
    }
    return outcome;
  }

  Bytes keyDer = std::move(**keyItem);
  auto key = importPrivateKeyPkcs8(keyDer);
  Result<Bytes> publicKey = key ? privateKeyPublicPoint(key->get()) : Result<Bytes>(key.error());
  if (keyDer.empty()) {
    problem = "it is empty";
  } else if (!publicKey) {
    problem = "it is not a usable P-256 key (" + publicKey.error().text + ")";
  }
  if (!problem.empty()) {
    gnutls_memset(keyDer.data(), 0, keyDer.size());
    auto made = makeIdentity(now, random);
    if (!made) return made.error();
    auto kept = store.keepAside(DeviceIdentity::kKeyItem);
    if (!kept) return storeError("store key", kept.error());
    if (auto stored = storeIdentity(store, *made); !stored) return stored.error();
    outcome.identity = made->identity();
    outcome.source = IdentityOutcome::Source::replacedUnusableKey;
    outcome.notice = "identity: the key of this computer could not be used (" + problem + "); kept it as " + *kept +
                     " and made a new identity (" + outcome.identity->description() +
                     "): every paired device must pair again";
    return outcome;
  }

  auto certificateItem = store.read(DeviceIdentity::kCertificateItem);
  if (auto bad = certificateProblem(certificateItem, *publicKey, now)) {
    auto certificate = makeCertificate(*publicKey, kCertificateCommonName, key->get(), now, random);
    if (!certificate) return certificate.error();
    if (!importCertificate(*certificate)) return IdentityError::badCertificate();
    outcome.source = IdentityOutcome::Source::certificateRemade;
    outcome.notice = "identity: the certificate could not be used (" + *bad +
                     "); made it again from the same key, fingerprint unchanged";
    if (auto written = store.write(DeviceIdentity::kCertificateItem, *certificate); !written) {
      // Usable for this run; the next start tries again with the same key.
      outcome.notice += ", but could not store it: " + written.error().text;
    }
    outcome.identity = std::make_shared<const DeviceIdentity>(std::move(*key), std::move(keyDer), std::move(*publicKey),
                                                              std::move(*certificate));
    return outcome;
  }
  outcome.identity = std::make_shared<const DeviceIdentity>(std::move(*key), std::move(keyDer), std::move(*publicKey),
                                                            std::move(**certificateItem));
  return outcome;
}

Result<DeviceIdentityPtr> resetIdentity(SecretStore& store, std::chrono::system_clock::time_point now,
                                        const RandomSource& random) {
  auto made = makeIdentity(now, random);
  if (!made) return made.error();
  auto oldCertificate = store.read(DeviceIdentity::kCertificateItem);
  if (auto written = store.write(DeviceIdentity::kCertificateItem, made->certificate); !written) {
    return storeError("store certificate", written.error());
  }
  if (auto written = store.write(DeviceIdentity::kKeyItem, made->keyDer); !written) {
    // The old key stands: give it its certificate back.
    if (oldCertificate && oldCertificate->has_value()) {
      (void)store.write(DeviceIdentity::kCertificateItem, **oldCertificate);
    } else {
      (void)store.remove(DeviceIdentity::kCertificateItem);
    }
    return storeError("store key", written.error());
  }
  return made->identity();
}

}  // namespace corvalin
