#pragma once

#include <gnutls/abstract.h>

#include <chrono>
#include <string_view>

#include "security/random.h"
#include "support/bytes.h"
#include "support/result.h"

namespace corvalin {

// Self-signed X.509 v3 certificates for this program's P-256 keys, built
// byte by byte in DER: issuer = subject = one commonName, no extensions.
// Nothing but the key matters to a peer (it pins the key's fingerprint),
// so the certificate carries the bare minimum that TLS stacks accept.

inline constexpr std::string_view kCertificateCommonName = "Corvalin device";
inline constexpr std::size_t kSerialSize = 16;
// notBefore lies one day back so that a peer whose clock is behind ours
// still accepts the certificate; notAfter 7300 days ahead.
inline constexpr std::chrono::seconds kNotBeforeMargin{86400};
inline constexpr std::chrono::seconds kValidityAhead{630720000};

// The DER tbsCertificate for a 65-byte uncompressed P-256 public key, a
// 16-byte serial (a positive, minimally encoded INTEGER) and the creation time.
Bytes makeTbsCertificate(BytesView publicKey, std::string_view commonName, BytesView serial,
                         std::chrono::system_clock::time_point now);

// ECDSA over SHA-256 of `message`, as an X9.62 DER signature.
Result<Bytes> signEcdsaSha256(gnutls_privkey_t privateKey, BytesView message);

// The whole certificate: the time taken once (`now`), a fresh serial, the
// tbsCertificate signed by `privateKey` (which must belong to `publicKey`).
// Errors of the random source or the signature are passed on.
Result<Bytes> makeCertificate(BytesView publicKey, std::string_view commonName, gnutls_privkey_t privateKey,
                              std::chrono::system_clock::time_point now, const RandomSource& random = randomBytes);

}  // namespace corvalin
