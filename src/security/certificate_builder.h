#pragma once

#include <gnutls/abstract.h>

#include <chrono>
#include <string_view>

#include "security/random.h"
#include "support/bytes.h"
#include "support/result.h"

namespace corvalin {

// Self-signed X.509 v3 certificates for this program's P-256 keys, written
// by GnuTLS: issuer = subject = one commonName, no extensions. Nothing but
// the key matters to a peer (it pins the key's fingerprint), so the
// certificate carries the bare minimum that TLS stacks accept.

inline constexpr std::string_view kCertificateCommonName = "Corvalin device";
inline constexpr std::size_t kSerialSize = 16;
// notBefore lies one day back so that a peer whose clock is behind ours
// still accepts the certificate; notAfter 7300 days ahead.
inline constexpr std::chrono::seconds kNotBeforeMargin{86400};
inline constexpr std::chrono::seconds kValidityAhead{630720000};

// The whole certificate for a 65-byte uncompressed P-256 public key: the
// time taken once (`now`, whole seconds), a fresh 16-byte serial, signed
// with ECDSA-SHA256 by `privateKey` (which must belong to `publicKey`).
// Errors of the random source or of GnuTLS are passed on.
Result<Bytes> makeCertificate(BytesView publicKey, std::string_view commonName, gnutls_privkey_t privateKey,
                              std::chrono::system_clock::time_point now, const RandomSource& random = randomBytes);

}  // namespace corvalin
