#include "security/pairing_proof.h"

#include <gnutls/crypto.h>

namespace corvalin {

Bytes pairingProofMessage(const Fingerprint& deviceFingerprint, const Fingerprint& serverFingerprint) {
  Bytes message(kPairingLabel.begin(), kPairingLabel.end());
  message.insert(message.end(), deviceFingerprint.begin(), deviceFingerprint.end());
  message.insert(message.end(), serverFingerprint.begin(), serverFingerprint.end());
  return message;
}

Bytes makePairingProof(const PairingSecret& secret, const Fingerprint& deviceFingerprint,
                       const Fingerprint& serverFingerprint) {
  const Bytes message = pairingProofMessage(deviceFingerprint, serverFingerprint);
  Bytes digest(kPairingProofSize);
  // HMAC-SHA256 over memory cannot fail once the library is loaded.
  gnutls_hmac_fast(GNUTLS_MAC_SHA256, secret.data(), secret.size(), message.data(), message.size(), digest.data());
  return digest;
}

bool verifyPairingProof(BytesView proof, const PairingSecret& secret, const Fingerprint& deviceFingerprint,
                        const Fingerprint& serverFingerprint) {
  if (proof.size() != kPairingProofSize) return false;
  const Bytes expected = makePairingProof(secret, deviceFingerprint, serverFingerprint);
  return gnutls_memcmp(proof.data(), expected.data(), kPairingProofSize) == 0;
}

}  // namespace corvalin
