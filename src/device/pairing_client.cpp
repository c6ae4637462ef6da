#include "device/pairing_client.h"

#include <algorithm>

#include "device/host_dialer.h"
#include "security/pairing_proof.h"

namespace corvalin::device {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kKeepAliveInterval = std::chrono::seconds(10);

Error failed(std::string text) {
  return Error{"Device", 1, std::move(text)};
}
}  // namespace

Result<KnownHost> pairWithLink(const DeviceIdentity& identity, KnownHosts& known, const PairingRequest& request) {
  const auto& invite = request.invite;
  std::string answered;
  auto connection = dialHost(identity, request.address, invite.hosts, invite.port, request.port,
                             invite.serverFingerprint, Clock::now() + request.connectWait, &answered);
  if (!connection) return failed(explainConnectFailure(connection.error().text, true));
  const Bytes proof = makePairingProof(invite.secret, identity.fingerprint(), invite.serverFingerprint);
  if (auto sent =
          (*connection)
              ->send(ClientMessage{ClientMessage::Pair{request.deviceName, proof}}, Clock::now() + request.connectWait);
      !sent) {
    return failed("could not send the pairing request: " + sent.error().text);
  }
  if (request.onWaiting) request.onWaiting();
  const auto patience = Clock::now() + request.patience;
  for (;;) {
    auto received = (*connection)->next(std::min(patience, Clock::now() + kKeepAliveInterval));
    if (!received) {
      if (!(*connection)->endReason() && Clock::now() < patience) {
        (void)(*connection)->send(ClientMessage{ClientMessage::Ping{}}, Clock::now() + kKeepAliveInterval);
        continue;
      }
      const auto reason = (*connection)->endReason();
      return failed(reason ? "the connection ended before the answer: " + *reason
                           : "the computer's user did not answer in time");
    }
    if (!received->message) continue;
    if (auto* goodbye = received->message->as<ServerMessage::Goodbye>()) {
      return failed("the computer said goodbye: " + goodbye->reason);
    }
    auto* result = received->message->as<ServerMessage::PairResult>();
    if (!result) continue;
    if (!result->accepted) return failed("pairing refused: " + result->reason.value_or("no reason given"));
    const KnownHost host = pairedHost(invite, answered, request.port);
    if (auto saved = known.remember(host); !saved) {
      return failed("paired, but could not remember the computer: " + saved.error().text);
    }
    (*connection)->close();
    return host;
  }
}

}  // namespace corvalin::device
