#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/device_connection.h"
#include "device/known_hosts.h"
#include "security/pairing_invite.h"

namespace corvalin::device {

// Dials `address` when given, else each of `hosts` in order, on `port`
// (or `portOverride`); `answered` names the address that took the call.
Result<std::unique_ptr<DeviceConnection>> dialHost(const DeviceIdentity& identity,
                                                   const std::optional<std::string>& address,
                                                   const std::vector<std::string>& hosts, std::uint16_t port,
                                                   std::optional<std::uint16_t> portOverride, const Fingerprint& pinned,
                                                   DeviceConnection::Deadline deadline,
                                                   std::string* answered = nullptr);

// The computer's TLS refusal of this device's key, in the words of what it
// means. `pairing`: during pairing, else when connecting as paired.
std::string explainConnectFailure(const std::string& text, bool pairing);

// The computer an accepted pairing adds: the address and port that answered
// are tried first next time (they may be ones the link does not list).
KnownHost pairedHost(const PairingInvite& invite, const std::string& answered,
                     std::optional<std::uint16_t> portOverride);

}  // namespace corvalin::device
