#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "security/fingerprint.h"
#include "security/pairing_proof.h"
#include "security/random.h"
#include "support/result.h"

namespace corvalin {

inline constexpr std::uint16_t kPairingPort = 52400;

// What an open pairing code tells a new device: this computer's name and
// key fingerprint (so the device can check the computer in the handshake),
// a one-time secret, the computer's addresses and the UDP port. Made
// when the user opens a code; never stored. A value type.
struct PairingInvite {
  std::string serverName;
  Fingerprint serverFingerprint{};
  PairingSecret secret{};
  std::vector<std::string> hosts;
  std::uint16_t port = kPairingPort;

  friend bool operator==(const PairingInvite&, const PairingInvite&) = default;
};

// An invite with 32 fresh bytes from `random` as its secret. A failing
// random source is an error: an invite is never made with a weak secret.
Result<PairingInvite> makePairingInvite(std::string serverName, const Fingerprint& serverFingerprint,
                                        std::vector<std::string> hosts, std::uint16_t port = kPairingPort,
                                        const RandomSource& random = randomBytes);

// The pairing link, shown as a QR code and copied for the user:
//   corvalin://pair?v=1&n={name}&k={fingerprint}&s={secret}&h={hosts}&p={port}
// k and s in base64url without fill (43 characters each), h the hosts
// joined by "," (empty when there are none), p in decimal. Values are
// percent-encoded as UTF-8, everything but A-Z a-z 0-9 "-._~," escaped, so
// "&", "=", "+", "#" and spaces inside the name cannot split or change items.
std::string linkURL(const PairingInvite& invite);

inline constexpr const char* kPairingLinkErrorDomain = "PairingLink";

// Reads a pairing link strictly (the device side): scheme "corvalin", host
// "pair" (both in any case), empty path, no fragment, exactly the six items
// v, n, k, s, h, p once each (in any order), v = "1", n valid UTF-8, k and
// s exact base64url of 32 bytes, h numeric IPv4 or IPv6 addresses separated by ","
// (or empty), p a port 1-65535 in plain decimal. Spaces, control and
// non-ASCII characters must be %-escaped. "+" is a plus sign, not a
// space. Every refusal says what was wrong.
Result<PairingInvite> parsePairingLink(std::string_view link);

}  // namespace corvalin
