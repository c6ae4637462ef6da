// Admission of connections and the pairing flow: which connections get a
// session, which sessions go on after the TLS handshake, how a new device
// pairs with an open code and how a paired one is let in after its hello.

#include <arpa/inet.h>

#include <sstream>

#include "security/fingerprint.h"
#include "server/address_filter.h"
#include "server/served_addresses.h"
#include "server/server_controller.h"
#include "support/dispatch/weak.h"
#include "support/log.h"

namespace corvalin {

using namespace std::chrono_literals;

std::string endpointText(const std::optional<Endpoint>& endpoint) {
  if (!endpoint) return "nil";
  const std::string host = endpoint->hostText();
  if (std::holds_alternative<Endpoint::IPv6>(endpoint->host)) return "[" + host + "]:" + std::to_string(endpoint->port);
  return host + ":" + std::to_string(endpoint->port);
}

void ServerController::openPairing() {
  if (!identity_) return;
  std::vector<std::string> hosts;
  if (environment_.localAddresses) {
    for (const auto& address : servedAddresses(environment_.bindAddress, environment_.localAddresses())) {
      hosts.push_back(address.address);
    }
  }
  auto invite = makePairingInvite(hostNameOrMac(), identity_->fingerprint(), hosts, port());
  if (!invite) {
    log("pairing code not opened: " + invite.error().text);
    return;
  }
  pairing_ = PairingWindow{*invite, environment_.runtime.scheduler->now() + PairingWindow::kLifetime, 0};
  pairingOpen_->set(true);
  std::string list = "[";
  for (std::size_t i = 0; i < hosts.size(); ++i) list += (i ? ", \"" : "\"") + hosts[i] + "\"";
  log("pairing code open for 2 minutes, addresses " + list + "]");
  changed();
}

void ServerController::cancelPairing() {
  pairing_.reset();
  pairingOpen_->set(false);
  for (auto& [id, session] : sessions_) {
    const auto fingerprint = session->fingerprint();
    if (!fingerprint || !environment_.store->contains(*fingerprint)) {
      session->goodbye("Pairing was cancelled on the Mac.");
    }
  }
  changed();
}

void ServerController::handleNewGroup(const ConnectionGroupPtr& group) {
  const std::optional<Endpoint> endpoint = group->remoteEndpoint();
  log("incoming QUIC connection from " + endpointText(endpoint));
  if (!allowPublicNetworks_ && endpoint && !isLocalAddress(*endpoint)) {
    log("refused connection from public address " + endpointText(endpoint));
    group->cancel();
    return;
  }
  auto session = environment_.makeSession(group);
  auto self = shared_from_this();
  session->onReady = weakly(self, [endpoint](ServerController& c, const ClientSession::Ptr& s,
                                             const std::optional<Fingerprint>& fingerprint) {
    c.handleReady(s, fingerprint, endpoint);
  });
  session->onPairRequest = weakly(self, [](ServerController& c, const ClientSession::Ptr& s, const std::string& name,
                                           const Bytes& proof) { c.handlePairRequest(s, name, proof); });
  session->onHello = weakly(self, [](ServerController& c, const ClientSession::Ptr& s, const std::string&) {
    c.handleHello(s);
  });
  session->onUpdate = weakly(self, [](ServerController& c, const DeviceInfo& info) { c.handleUpdate(info); });
  session->onClose = weakly(self, [](ServerController& c, const ClientSession::Ptr& s) { c.handleClose(s); });
  sessions_[session->id()] = session;
  session->start();
}

void ServerController::handleReady(const ClientSession::Ptr& session, const std::optional<Fingerprint>& fingerprint,
                                   const std::optional<Endpoint>& endpoint) {
  if (!fingerprint) {
    log("refused connection without a device key from " + endpointText(endpoint));
    session->goodbye(std::nullopt);
    return;
  }
  const bool paired = environment_.store->contains(*fingerprint);
  if (!paired && !pairing_) {
    log("refused " + shortFingerprint(*fingerprint) + ": not paired and no pairing code open");
    session->goodbye(std::nullopt);
    return;
  }
  log("connection from " + endpointText(endpoint) + " device " + shortFingerprint(*fingerprint) +
      " paired=" + (paired ? "true" : "false"));
  session->begin(*fingerprint, paired);
}

void ServerController::handlePairRequest(const ClientSession::Ptr& session, const std::string& deviceName,
                                         const Bytes& proof) {
  const auto fingerprint = session->fingerprint();
  const std::string shortText = fingerprint ? shortFingerprint(*fingerprint) : "";
  log("pairing request from " + shortText + " (" + (pairing_ ? "code open" : "no code open") + ")");
  if (!identity_ || !pairing_ || !(pairing_->expires > environment_.runtime.scheduler->now()) || !fingerprint) {
    session->sendPairResult(false, "The pairing code expired. Show a new one on the Mac.");
    return;
  }
  if (!verifyPairingProof(proof, pairing_->invite.secret, *fingerprint, identity_->fingerprint())) {
    pairing_->failures += 1;
    changed();
    log("wrong pairing proof from " + shortText + " (" + std::to_string(pairing_->failures) + ")");
    session->sendPairResult(false, "The pairing code didn't match.");
    if (pairing_->failures >= PairingWindow::kMaximumFailures) cancelPairing();
    return;
  }
  // The code is used up, even if the user then declines.
  pairing_.reset();
  pairingOpen_->set(false);
  changed();
  log("pairing proof OK, asking on the Mac");
  const bool confirmed = environment_.prompter->confirm(
      "Pair \u201c" + deviceName + "\u201d with this Mac?",
      "It will be able to see and control apps on this Mac whenever it connects. Only allow devices you own.\n\n"
      "Device key " + shortText,
      "Pair");
  if (!confirmed) {
    session->sendPairResult(false, "Pairing was declined on the Mac.");
    return;
  }
  environment_.store->add(PairedDevice{*fingerprint, deviceName, environment_.wallClock(), std::nullopt});
  refreshPaired();
  session->sendPairResult(true, std::nullopt);
  environment_.notifier->notify(deviceName + " paired", "It can now connect to this Mac.");
}

void ServerController::handleHello(const ClientSession::Ptr& session) {
  const auto fingerprint = session->fingerprint();
  std::optional<PairedDevice> entry;
  if (fingerprint) {
    for (const auto& device : environment_.store->allDevices()) {
      if (device.fingerprint == *fingerprint) {
        entry = device;
        break;
      }
    }
  }
  if (!entry) {
    session->goodbye("This device is no longer paired with this Mac.");
    return;
  }
  if (askEveryConnection_ && environment_.wallClock() - entry->pairedAt >= 60s) {
    const bool allowed = environment_.prompter->confirm(
        "Allow \u201c" + entry->name + "\u201d to connect?",
        "It will be able to see and control apps on this Mac. Device key " + shortFingerprint(*fingerprint) + ".",
        "Allow");
    if (!allowed) {
      session->goodbye("The Mac declined the connection.");
      return;
    }
  }
  for (auto& [id, other] : sessions_) {
    if (other != session) other->goodbye(entry->name + " connected to this Mac.");
  }
  environment_.store->markSeen(*fingerprint);
  refreshPaired();
  session->admit();
  environment_.notifier->notify(entry->name + " connected", "It can now see and control apps on this Mac.");
}

void ServerController::handleUpdate(const DeviceInfo& info) {
  if (!sessions_.contains(info.id)) return;
  auto existing = std::find_if(devices_.begin(), devices_.end(), [&](const DeviceInfo& d) { return d.id == info.id; });
  if (existing != devices_.end()) *existing = info;
  else devices_.push_back(info);
  changed();
}

void ServerController::handleClose(const ClientSession::Ptr& session) {
  sessions_.erase(session->id());
  std::erase_if(devices_, [&](const DeviceInfo& d) { return d.id == session->id(); });
  changed();
  if (shutdownDone_ && sessions_.empty()) finishShutdown();
}

}  // namespace corvalin
