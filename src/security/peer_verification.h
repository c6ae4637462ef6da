#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "security/fingerprint.h"
#include "support/bytes.h"
#include "support/result.h"

namespace corvalin {

// Verification of the peer's certificate during the TLS handshake. Both
// ends present self-signed certificates and are trusted only by the
// fingerprint of their key, so there is no certificate authority: the chain
// must be exactly one certificate, correctly signed by its own key and
// within its dates; then the caller's PeerCheck decides on the fingerprint.

// Decides whether the peer with this fingerprint may finish its handshake.
// Called on the TLS I/O thread: it must be thread-safe and must not touch
// state of the main queue or a session queue (read only lock-guarded
// facts, such as PairingStore::contains and a locked "pairing open" flag).
using PeerCheck = std::function<bool(const Fingerprint& fingerprint)>;

// Answers a whole handshake from the peer's chain as DER, leaf first.
using PeerVerifier = std::function<bool(const std::vector<Bytes>& chainDer)>;

// Whether `certificateDer` is signed by its own key (GnuTLS, with the
// certificate as its only anchor, the signature really checked) and `now`
// lies within its validity (both ends inclusive). The error says why not.
Result<void> isValidSelfSigned(BytesView certificateDer, std::chrono::system_clock::time_point now);

// Steps 1 to 3 of the verification: the fingerprint of the one certificate
// when the chain has exactly one, whose key is a P-256 key, and which is
// validly self-signed at `now`; else none. Nothing is logged.
std::optional<Fingerprint> verifyPeer(const std::vector<Bytes>& chainDer, std::chrono::system_clock::time_point now);

// The verifier the QUIC layer installs in GnuTLS (called from its verify
// hook on the I/O thread, once per handshake): verifyPeer at the clock's
// time, then `check` with the fingerprint. A chain refused before the check
// leaves no log line. `clock` defaults to the system clock.
PeerVerifier makePeerVerifier(PeerCheck check, std::function<std::chrono::system_clock::time_point()> clock = {});

// The server's check: accepted when the device is paired or a pairing code
// is open; logs "TLS handshake from device {short fingerprint}: accepted"
// (refusals are summarised by the listener per address). Both questions are
// asked on the calling (I/O) thread and must be thread-safe.
PeerCheck makePeerCheck(std::function<bool(const Fingerprint&)> isPaired, std::function<bool()> isPairingOpen);

// A device client's check of the computer it dialled: the fingerprint must
// equal the one it was given (pairing link "k" or stored). Logs nothing.
PeerCheck pinnedPeerCheck(const Fingerprint& expected);

}  // namespace corvalin
