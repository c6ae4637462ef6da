// Admission of connections and the pairing flow: which connections get a
// session, which sessions go on after the TLS handshake, how a new device
// pairs with an open code and how a paired one is let in after its hello.

#include <arpa/inet.h>

#include <algorithm>
#include <sstream>

#include "security/fingerprint.h"
#include "server/address_filter.h"
#include "server/served_addresses.h"
#include "server/server_controller.h"
#include "server/start_failure.h"
#include "session/text_prefix.h"
#include "support/dispatch/queue_check.h"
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

namespace {

constexpr const char* kPairingTimedOutReason =
    "Nobody confirmed the pairing on this computer in time. Show a new code and try again.";

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
  return text;
}

}  // namespace

void ServerController::openPairing() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (!identity_ || !serving()) {
    // A code for a port nobody answers on would only fail on the device.
    log("pairing code not opened: devices can't reach this computer now");
    return;
  }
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
  pairing_ = PairingWindow{*invite, environment_.runtime.scheduler->now() + PairingWindow::kLifetime, 0, {}};
  pairingOpen_->set(true);
  if (!pairingTimer_.isScheduled()) {
    pairingTimer_ = environment_.runtime.scheduler->every(
        environment_.runtime.main, 1s, weakly(shared_from_this(), [](ServerController& c) { c.pairingTick(); }));
  }
  pairingProblem_.reset();
  std::string list = "[";
  for (std::size_t i = 0; i < hosts.size(); ++i) list += (i ? ", \"" : "\"") + hosts[i] + "\"";
  log("pairing code open for 2 minutes, addresses " + list + "]");
  changed();
}

void ServerController::cancelPairing() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  pairing_.reset();
  pairingOpen_->set(false);
  pairingTimer_.cancel();
  for (auto& [id, session] : sessions_) {
    const auto fingerprint = session->fingerprint();
    // A device whose pairing question is open has used the code already.
    if (questions_.contains(id)) continue;
    if (!fingerprint || !environment_.store->contains(*fingerprint)) {
      sendAway(session, "Pairing was cancelled on this computer.");
    }
  }
  changed();
}

void ServerController::handleNewGroup(const ConnectionGroupPtr& group) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  const std::optional<Endpoint> endpoint = group->remoteEndpoint();
  log("incoming QUIC connection from " + endpointText(endpoint));
  if (!allowPublicNetworks_ && endpoint && !isLocalAddress(*endpoint)) {
    log("refused connection from public address " + endpointText(endpoint));
    group->cancel();
    return;
  }
  auto session = environment_.makeSession(group);
  auto self = shared_from_this();
  session->onReady = weakly(
      self, [endpoint](ServerController& c, const ClientSession::Ptr& s,
                       const std::optional<Fingerprint>& fingerprint) { c.handleReady(s, fingerprint, endpoint); });
  session->onPairRequest = weakly(self, [](ServerController& c, const ClientSession::Ptr& s, const std::string& name,
                                           const Bytes& proof) { c.handlePairRequest(s, name, proof); });
  session->onHello =
      weakly(self, [](ServerController& c, const ClientSession::Ptr& s, const std::string&) { c.handleHello(s); });
  session->onUpdate = weakly(self, [](ServerController& c, const DeviceInfo& info) { c.handleUpdate(info); });
  session->onClose = weakly(self, [](ServerController& c, const ClientSession::Ptr& s) { c.handleClose(s); });
  sessions_[session->id()] = session;
  endpoints_[session->id()] = endpoint;
  session->start();
}

void ServerController::handleReady(const ClientSession::Ptr& session, const std::optional<Fingerprint>& fingerprint,
                                   const std::optional<Endpoint>& endpoint) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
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

void ServerController::sendAway(const ClientSession::Ptr& session, const std::string& reason) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  dismissed_.insert(session->id());
  questions_.erase(session->id());  // withdrawn: it is no longer to be decided
  session->goodbye(reason);
}

void ServerController::handlePairRequest(const ClientSession::Ptr& session, const std::string& deviceName,
                                         const Bytes& proof) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (!sessions_.contains(session->id()) || dismissed_.contains(session->id())) return;
  const auto fingerprint = session->fingerprint();
  const std::string shortText = fingerprint ? shortFingerprint(*fingerprint) : "";
  const std::string from = endpointText(endpoints_[session->id()]);
  log("pairing request from " + shortText + " at " + from + " (" + (pairing_ ? "code open" : "no code open") + ")");
  if (!identity_ || !pairing_ || !(pairing_->expires > environment_.runtime.scheduler->now()) || !fingerprint) {
    log("pairing with " + shortText + " refused: no pairing code open");
    session->sendPairResult(false, "The pairing code expired. Show a new one on this computer.");
    return;
  }
  if (!verifyPairingProof(proof, pairing_->invite.secret, *fingerprint, identity_->fingerprint())) {
    pairing_->failures += 1;
    pairing_->failedFrom.push_back(from);
    changed();
    log("wrong pairing proof from " + shortText + " at " + from + " (" + std::to_string(pairing_->failures) + ")");
    session->sendPairResult(false, "The pairing code didn't match.");
    if (pairing_->failures >= PairingWindow::kMaximumFailures) {
      // Whoever sent them, the owner must learn why the code vanished.
      std::vector<std::string> addresses;
      for (const auto& address : pairing_->failedFrom) {
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
      }
      pairingProblem_ = "The pairing code was closed after three wrong tries (from " + joined(addresses) +
                        "). If that was not you, someone nearby is trying to pair. Show a new code to pair.";
      log("pairing code closed after three wrong tries from " + joined(addresses));
      cancelPairing();
    }
    return;
  }
  // The code is used up, even if the user then declines.
  const TimePoint expires = pairing_->expires;
  pairing_.reset();
  pairingOpen_->set(false);
  changed();
  log("pairing proof OK, asking on this computer");
  askAboutPairing(session, *fingerprint, deviceName, expires);
}

void ServerController::askAboutPairing(const ClientSession::Ptr& session, const Fingerprint& fingerprint,
                                       const std::string& name, TimePoint expires) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  const Uuid id = session->id();
  const std::string shown = withoutControlCharacters(name);
  auto self = shared_from_this();
  OpenQuestion question;
  question.logWhenLeft =
      "pairing with " + shortFingerprint(fingerprint) + " abandoned: the device left before the answer";
  question.pending = environment_.prompter->ask(
      Question{"Pair \u201c" + shown + "\u201d with this computer?",
               "It will be able to see and control apps on this computer whenever it connects. Only allow devices you "
               "own.\n\nDevice key " +
                   shortFingerprint(fingerprint),
               "Pair"},
      weakly(self, [id, fingerprint, name](ServerController& c, bool confirmed) {
        c.finishPairing(id, fingerprint, name, confirmed);
      }));
  // The question lives no longer than the code would have: the device waits
  // that long for its answer and no longer.
  question.timeout = environment_.runtime.scheduler->after(
      environment_.runtime.main, std::max<Duration>(expires - environment_.runtime.scheduler->now(), Duration::zero()),
      weakly(self, [id, fingerprint, name](ServerController& c) { c.timeOutPairing(id, fingerprint, name); }));
  questions_[id] = std::move(question);
}

void ServerController::finishPairing(const Uuid& sessionID, const Fingerprint& fingerprint, const std::string& name,
                                     bool confirmed) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  auto question = questions_.extract(sessionID);
  auto session = sessions_.find(sessionID);
  // The answer of a withdrawn question never comes; this is the last guard:
  // a device whose session has gone is never stored.
  if (question.empty() || session == sessions_.end() || dismissed_.contains(sessionID)) return;
  if (!confirmed) {
    log("pairing with " + shortFingerprint(fingerprint) + " declined on this computer");
    session->second->sendPairResult(false, "Pairing was declined on this computer.");
    return;
  }
  const bool replaced = environment_.store->contains(fingerprint);
  auto stored = environment_.store->add(PairedDevice{fingerprint, name, environment_.wallClock(), std::nullopt});
  refreshPaired();
  const std::string shown = withoutControlCharacters(name);
  if (!stored) {
    // Told "paired", the device would be refused after the next start.
    const std::string reason = systemReason(stored.error());
    const std::string& folder = environment_.configFolder;
    log("pairing with " + shortFingerprint(fingerprint) + " \u201c" + name +
        "\u201d failed: the paired devices could not be saved: " + stored.error().text);
    session->second->sendPairResult(false, "This computer could not save the pairing: " + reason + ".");
    pairingProblem_ = "\u201c" + shown + "\u201d was not paired: this computer could not save the pairing (" + reason +
                      "). Make sure " + (folder.empty() ? std::string("its folder") : folder) +
                      " belongs to you and you can write to it, then pair again.";
    environment_.notifier->notify("Could not pair " + shown,
                                  "This computer could not save the pairing: " + reason + ".");
    changed();
    return;
  }
  log("paired " + shortFingerprint(fingerprint) + " \u201c" + name + "\u201d" +
      (replaced ? " (replacing its earlier pairing)" : ""));
  session->second->sendPairResult(true, std::nullopt);
  environment_.notifier->notify(shown + " paired", "It can now connect to this computer.");
}

void ServerController::timeOutPairing(const Uuid& sessionID, const Fingerprint& fingerprint, const std::string&) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  auto question = questions_.extract(sessionID);
  if (question.empty()) return;
  log("pairing with " + shortFingerprint(fingerprint) + " timed out: nobody answered on this computer");
  if (auto session = sessions_.find(sessionID); session != sessions_.end()) {
    session->second->sendPairResult(false, kPairingTimedOutReason);
  }
}

void ServerController::handleHello(const ClientSession::Ptr& session) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (!sessions_.contains(session->id()) || dismissed_.contains(session->id())) return;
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
    sendAway(session, "This device is no longer paired with this computer.");
    return;
  }
  if (askEveryConnection_ && environment_.wallClock() - entry->pairedAt >= 60s) {
    const Uuid id = session->id();
    const Fingerprint key = *fingerprint;
    OpenQuestion question;
    question.logWhenLeft = "connection of " + shortFingerprint(key) + " abandoned: the device left before the answer";
    question.pending = environment_.prompter->ask(
        Question{"Allow \u201c" + withoutControlCharacters(entry->name) + "\u201d to connect?",
                 "It will be able to see and control apps on this computer. Device key " + shortFingerprint(key) + ".",
                 "Allow"},
        weakly(shared_from_this(), [id, key](ServerController& c, bool allowed) { c.finishHello(id, key, allowed); }));
    questions_[id] = std::move(question);
    return;
  }
  admit(session, *entry);
}

void ServerController::finishHello(const Uuid& sessionID, const Fingerprint& fingerprint, bool allowed) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  auto question = questions_.extract(sessionID);
  auto session = sessions_.find(sessionID);
  if (question.empty() || session == sessions_.end() || dismissed_.contains(sessionID)) return;
  if (!allowed) {
    log("connection of " + shortFingerprint(fingerprint) + " declined on this computer");
    sendAway(session->second, "This computer declined the connection.");
    return;
  }
  // The entry is read again: the device may have been removed meanwhile.
  for (const auto& device : environment_.store->allDevices()) {
    if (device.fingerprint == fingerprint) {
      log("connection of " + shortFingerprint(fingerprint) + " allowed on this computer");
      admit(session->second, device);
      return;
    }
  }
  sendAway(session->second, "This device is no longer paired with this computer.");
}

// One decision at a time, on the main queue: the device admitted here stays,
// every other session is sent away at once and is never admitted after it,
// even if its own hello is already waiting behind this one.
void ServerController::admit(const ClientSession::Ptr& session, const PairedDevice& entry) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  std::vector<ClientSession::Ptr> others;
  for (auto& [id, other] : sessions_) {
    if (other != session && !dismissed_.contains(id)) others.push_back(other);
  }
  for (auto& other : others) sendAway(other, entry.name + " connected to this computer.");
  admitted_[session->id()] = entry;
  environment_.store->markSeen(entry.fingerprint);
  refreshPaired();
  log("admitted " + shortFingerprint(entry.fingerprint) + " \u201c" + entry.name + "\u201d");
  session->admit();
  environment_.notifier->notify(withoutControlCharacters(entry.name) + " connected",
                                "It can now see and control apps on this computer.");
}

void ServerController::handleUpdate(const DeviceInfo& info) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (!sessions_.contains(info.id)) return;
  // Listed under the name approved at pairing; what the device now calls
  // itself is kept only as a second, lesser name.
  const auto approved = approvedName(info.id);
  if (!approved) return;
  DeviceInfo listed = info;
  listed.name = *approved;
  listed.claimedName = info.name != *approved ? std::optional(info.name) : std::nullopt;
  auto existing = std::find_if(devices_.begin(), devices_.end(), [&](const DeviceInfo& d) { return d.id == info.id; });
  if (existing == devices_.end() && listed.claimedName) {
    log("device " + shortFingerprint(admitted_[info.id].fingerprint) + " \u201c" + listed.name +
        "\u201d calls itself \u201c" + withoutControlCharacters(*listed.claimedName) + "\u201d");
  }
  if (existing != devices_.end())
    *existing = listed;
  else
    devices_.push_back(listed);
  changed();
}

void ServerController::handleClose(const ClientSession::Ptr& session) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (auto question = questions_.extract(session->id()); !question.empty()) {
    // Dropping it withdraws the question: nobody is asked about a device
    // that has gone, and it is never stored.
    log(question.mapped().logWhenLeft);
  }
  sessions_.erase(session->id());
  endpoints_.erase(session->id());
  dismissed_.erase(session->id());
  admitted_.erase(session->id());
  std::erase_if(devices_, [&](const DeviceInfo& d) { return d.id == session->id(); });
  changed();
  if (shutdownDone_ && sessions_.empty()) finishShutdown();
}

}  // namespace corvalin
