#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "security/fingerprint.h"
#include "security/gnutls_handles.h"
#include "security/random.h"
#include "security/secret_store.h"
#include "support/bytes.h"
#include "support/result.h"

namespace corvalin {

class DeviceIdentity;
using DeviceIdentityPtr = std::shared_ptr<const DeviceIdentity>;

// The errors of loading and creating an identity. Their texts are shown to
// the user ("Could not create this computer's identity: {text}").
struct IdentityError {
  static constexpr const char* kDomain = "Identity";
  enum Code { kStorage = 1, kMissing = 2, kBadCertificate = 3 };

  // "secret store: {operation} failed ({status}: {message})"; "?" for an empty
  // message. Operations: "find key", "find identity", "store key",
  // "store certificate".
  static Error storage(std::string_view operation, int status, std::string_view message);
  // "identity not found"
  static Error missing();
  // "could not build certificate"
  static Error badCertificate();
};

// This computer's (or a device client's) P-256 key pair and the self-signed
// certificate for it, kept as two secret items:
//   "app.corvalin.identity.key"          the private key, PKCS#8 DER
//   "app.corvalin.identity.certificate"  the certificate, DER
// The key is a software key (isHardwareBacked false). Immutable once made
// and shared by reference: usable from any thread.
class DeviceIdentity {
 public:
  static constexpr std::string_view kItemName = "app.corvalin.identity";
  static constexpr std::string_view kKeyItem = "app.corvalin.identity.key";
  static constexpr std::string_view kCertificateItem = "app.corvalin.identity.certificate";

  DeviceIdentity(UniquePrivkey privateKey, Bytes privateKeyDer, Bytes publicKey, Bytes certificateDer);
  ~DeviceIdentity();
  DeviceIdentity(const DeviceIdentity&) = delete;
  DeviceIdentity& operator=(const DeviceIdentity&) = delete;

  // The certificate as DER, for the TLS credentials.
  const Bytes& certificateDer() const { return certificateDer_; }
  // The private key as unencrypted PKCS#8 DER, what
  // gnutls_certificate_set_x509_key_mem2(..., GNUTLS_X509_FMT_DER, nullptr, 0) takes.
  Bytes privateKeyDer() const { return privateKeyDer_; }
  // 0x04 ‖ X ‖ Y, 65 bytes.
  const Bytes& publicKey() const { return publicKey_; }
  // SHA-256 of publicKey(): what peers know this identity by.
  const Fingerprint& fingerprint() const { return fingerprint_; }
  bool isHardwareBacked() const { return false; }
  // "{short fingerprint} · software key"
  std::string description() const;
  // The key itself, for signing; owned by this object.
  gnutls_privkey_t privateKey() const { return privateKey_.get(); }

 private:
  UniquePrivkey privateKey_;
  Bytes privateKeyDer_;
  Bytes publicKey_;
  Bytes certificateDer_;
  Fingerprint fingerprint_;
};

// Reads the key and its certificate from `store`. Errors: reading the key
// item fails or it is absent → storage("find key"); a key that is not a
// usable P-256 key → missing; reading the certificate fails →
// storage("find identity"); no certificate for this key → missing.
Result<DeviceIdentityPtr> loadIdentity(const SecretStore& store);

// Makes a new P-256 key and a certificate for it dated from `now`, entirely
// in memory, and only then stores it: the certificate first, then the key,
// each replaced atomically. A key item already there is never deleted: it
// is kept aside first ("{key item}.bad", numbered when taken). GnuTLS errors
// of key generation and signing are passed on as they are; a store failure
// is storage("store certificate" / "store key").
Result<DeviceIdentityPtr> createIdentity(SecretStore& store,
                                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                                         const RandomSource& random = randomBytes);

// How loadOrCreateIdentity came by the identity it returns.
struct IdentityOutcome {
  enum class Source {
    loaded,               // key and certificate as stored
    certificateRemade,    // the key was good, its certificate was not: same fingerprint
    created,              // nothing was stored: a first start
    replacedLostKey,      // a certificate without its key: the old key is gone
    replacedUnusableKey,  // the key could not be used: kept aside, new identity
  };
  DeviceIdentityPtr identity;
  Source source = Source::loaded;
  // What happened, for the log; empty for `loaded` and `created`.
  std::string notice;
  // True when this computer's fingerprint changed: every paired device must
  // pair again, and the user is to be told so where they look.
  bool mustPairAgain() const { return source == Source::replacedLostKey || source == Source::replacedUnusableKey; }
};

// Start-up: the stored identity, repaired or made when it must be. A key is
// never deleted or replaced silently:
//   - key refused (symbolic link, other owner, group/other permissions) or
//     unreadable: the store's error, which names the file and the reason;
//     the file stays as it is and the caller must not listen;
//   - key good, certificate missing, refused, damaged, for another key, not
//     validly self-signed or out of its dates: a new certificate from that
//     key (certificateRemade, the same fingerprint);
//   - key empty, damaged or not a P-256 key: kept aside as "{item}.bad"
//     (numbered when taken) and a new identity made (replacedUnusableKey);
//     if it cannot be kept aside, an error and nothing is made;
//   - no key: a new identity (created, or replacedLostKey when a
//     certificate was left).
Result<IdentityOutcome> loadOrCreateIdentity(
    SecretStore& store, std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    const RandomSource& random = randomBytes);

// The user's "reset": a new identity replaces the stored one. The new one is
// made in memory first; then its certificate is stored, then its key. Any
// failure returns an error and leaves the old identity usable: before the
// key is replaced the old key stands, and the old certificate is put back
// (should that fail too, the next start makes a certificate for the old key
// again, same fingerprint).
Result<DeviceIdentityPtr> resetIdentity(SecretStore& store,
                                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                                        const RandomSource& random = randomBytes);

// The first certificate among `certificates` whose public key equals
// `publicKey`; missing when none does.
Result<Bytes> findIdentity(BytesView publicKey, const std::vector<Bytes>& certificates);

// A new P-256 private key (GnuTLS), and the helpers to move keys in and out
// of PKCS#8 DER and to take their public point.
Result<UniquePrivkey> generateP256Key();
Result<Bytes> exportPrivateKeyPkcs8(gnutls_privkey_t key);
Result<UniquePrivkey> importPrivateKeyPkcs8(BytesView der);
// 0x04 ‖ X ‖ Y of a P-256 key; an error for any other key.
Result<Bytes> privateKeyPublicPoint(gnutls_privkey_t key);

}  // namespace corvalin
