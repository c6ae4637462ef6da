#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "security/fingerprint.h"
#include "support/bytes.h"

namespace corvalin {

// The one-time secret of a pairing code.
inline constexpr std::size_t kPairingSecretSize = 32;
using PairingSecret = std::array<std::uint8_t, kPairingSecretSize>;

// The first 16 bytes of every proof message. It names the protocol and its
// version so that a proof can never be mistaken for an HMAC made for
// another purpose; device and computer must use the same text.
inline constexpr std::string_view kPairingLabel = "corvalin-pair-v1";
static_assert(kPairingLabel.size() == 16);

inline constexpr std::size_t kPairingProofSize = 32;

// label ‖ device fingerprint ‖ computer fingerprint (80 bytes).
Bytes pairingProofMessage(const Fingerprint& deviceFingerprint, const Fingerprint& serverFingerprint);

// HMAC-SHA256 keyed with the invite's secret over the message above: what
// the device sends to show that it read the pairing code. Binding both keys
// of this very connection means a proof cannot be replayed elsewhere.
Bytes makePairingProof(const PairingSecret& secret, const Fingerprint& deviceFingerprint,
                       const Fingerprint& serverFingerprint);

// Whether `proof` is exactly that HMAC; a proof of any other length is
// false. The comparison takes the same time wherever the bytes differ.
bool verifyPairingProof(BytesView proof, const PairingSecret& secret, const Fingerprint& deviceFingerprint,
                        const Fingerprint& serverFingerprint);

}  // namespace corvalin
