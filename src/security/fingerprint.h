#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/result.h"

namespace corvalin {

inline constexpr const char* kSecurityErrorDomain = "Security";

// Both ends of a connection are known by the SHA-256 of the public key in
// their self-signed certificate (never of the certificate's bytes, so a new
// certificate for the same key keeps its fingerprint). Keys are P-256; the
// hashed form is the 65-byte uncompressed point 0x04 ‖ X ‖ Y.
inline constexpr std::size_t kFingerprintSize = 32;
using Fingerprint = std::array<std::uint8_t, kFingerprintSize>;

inline constexpr std::size_t kPublicKeySize = 65;

// SHA-256 of a public key in its external (uncompressed point) form.
Fingerprint publicKeyFingerprint(BytesView publicKey);

// The P-256 public key of a DER certificate as 0x04 ‖ X ‖ Y; an error when
// the DER does not parse or the key is not a P-256 key.
Result<Bytes> certificatePublicKey(BytesView certificateDer);

// SHA-256 of the certificate's public key (see certificatePublicKey).
Result<Fingerprint> certificateFingerprint(BytesView certificateDer);

// "3FA2-09BC-77D1": the first 6 bytes as upper-case hex, a hyphen before the
// 5th and the 9th digit. Shorter input gives fewer digits and only the
// hyphens that a following digit needs; empty input gives "".
std::string shortFingerprint(BytesView bytes);
inline std::string shortFingerprint(const Fingerprint& fingerprint) {
  return shortFingerprint(BytesView(fingerprint));
}

// The text used in the pairing link and the discovery record: base64url
// without fill, 43 characters.
std::string fingerprintText(const Fingerprint& fingerprint);
std::optional<Fingerprint> fingerprintFromText(std::string_view text);

// Exactly 32 bytes, else none.
std::optional<Fingerprint> fingerprintFromBytes(BytesView bytes);

// 0x04 ‖ X ‖ Y with each coordinate brought to 32 bytes: GnuTLS may add a
// leading zero (sign byte) or drop leading zeros. None when a coordinate
// does not fit in 32 bytes.
std::optional<Bytes> uncompressedPoint(BytesView x, BytesView y);

}  // namespace corvalin
