#include "device/host_dialer.h"

#include <chrono>

namespace corvalin::device {

Result<std::unique_ptr<DeviceConnection>> dialHost(const DeviceIdentity& identity,
                                                   const std::optional<std::string>& address,
                                                   const std::vector<std::string>& hosts, std::uint16_t port,
                                                   std::optional<std::uint16_t> portOverride, const Fingerprint& pinned,
                                                   DeviceConnection::Deadline deadline, std::string* answered) {
  std::vector<std::string> candidates = address ? std::vector<std::string>{*address} : hosts;
  if (portOverride) port = *portOverride;
  if (candidates.empty()) return Error{"Device", 1, "no address to dial: pass --host"};
  std::string problems;
  for (const auto& host : candidates) {
    auto connection = DeviceConnection::open(identity, host, port, pinned, deadline);
    if (connection) {
      if (answered) *answered = host;
      return connection;
    }
    problems += (problems.empty() ? "" : "; ") + host + ": " + connection.error().text;
  }
  return Error{"Device", 1, "could not connect (" + problems + ")"};
}

std::string explainConnectFailure(const std::string& text, bool pairing) {
  if (text.find("(alert 42)") == std::string::npos) return text;
  return pairing ? "This computer refused the connection: the pairing code has expired, was used, or was closed "
                   "after three wrong tries. Show a new code on the computer."
                 : "This computer refused the connection: this device is not paired with it (any more). Pair again "
                   "with a new code.";
}

KnownHost pairedHost(const PairingInvite& invite, const std::string& answered,
                     std::optional<std::uint16_t> portOverride) {
  std::vector<std::string> hosts{answered};
  for (const auto& listed : invite.hosts) {
    if (listed != answered) hosts.push_back(listed);
  }
  return KnownHost{
      invite.serverName, invite.serverFingerprint, hosts, portOverride.value_or(invite.port),
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()};
}

}  // namespace corvalin::device
