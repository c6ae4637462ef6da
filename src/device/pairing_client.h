#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "device/known_hosts.h"
#include "security/device_identity.h"
#include "security/pairing_invite.h"

namespace corvalin::device {

struct PairingRequest {
  PairingInvite invite;
  std::string deviceName;
  std::optional<std::string> address;  // dial this instead of the link's addresses
  std::optional<std::uint16_t> port;   // and this port
  std::chrono::milliseconds connectWait{10000};
  // Long enough for a person to read the question and answer it.
  std::chrono::milliseconds patience{130000};
  std::function<void()> onWaiting;  // the request is with the computer's user
};

// Pairs with the computer of a link: dials it, proves the link's secret,
// waits for its user's answer (keeping the connection alive) and remembers
// the computer in `known`. Errors in words for a person.
Result<KnownHost> pairWithLink(const DeviceIdentity& identity, KnownHosts& known, const PairingRequest& request);

}  // namespace corvalin::device
