// The listener, its announcement on the local network and the local-network
// probe: the parts of the controller that face the network.

#include "security/fingerprint.h"
#include "server/address_filter.h"
#include "server/served_addresses.h"
#include "server/server_controller.h"
#include "support/dispatch/queue_check.h"
#include "support/dispatch/weak.h"
#include "support/log.h"

namespace corvalin {

namespace {
constexpr const char* kServiceType = "_corvalin._udp";
constexpr const char* kProtocolVersionText = "7";
}  // namespace

void ServerController::startListener() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (!identity_) return;
  if (listener_) listener_->cancel();
  listener_.reset();
  listenerReady_ = false;
  advertisement_.reset();

  auto store = environment_.store;
  auto pairingOpen = pairingOpen_;
  PeerCheck check = makePeerCheck([store](const Fingerprint& fingerprint) { return store->contains(fingerprint); },
                                  [pairingOpen] { return pairingOpen->value(); });
  if (!refusals_) {
    refusals_ = RefusalSummary::create(environment_.runtime.scheduler, environment_.runtime.main,
                                       [](const std::string& line) { log(line); });
  }
  // Called on the I/O thread.
  auto onPeerRefused = [refusals = std::weak_ptr<RefusalSummary>(refusals_)](const Endpoint& from) {
    if (auto summary = refusals.lock()) summary->note(from);
  };
  // A device that moves (roaming, a NAT's new port) keeps its connection
  // only where a new connection would be let in: the address rule of
  // admission holds for the new path too.
  auto acceptsNewPath = [allowed = publicNetworksAllowed_](const Endpoint& to) {
    return allowed->value() || isLocalAddress(to);
  };
  auto created =
      environment_.makeListener(ListenerRequest{environment_.bindAddress, environment_.port, identity_,
                                                makePeerVerifier(std::move(check)), onPeerRefused, acceptsNewPath});
  if (!created) {
    status_ = "Could not listen: " + created.error().text;
    log(status_);
    failStart(listenFailure(created.error(), environment_.port));
    changed();
    return;
  }
  startProblem_.reset();
  startFailure_.reset();
  ListenerPtr listener = *created;
  auto self = shared_from_this();
  const Listener* raw = listener.get();
  listener->setStateHandler(
      weakly(self, [raw](ServerController& c, ConnectionState state, const std::optional<Error>& error) {
        c.handleListenerState(raw, state, error);
      }));
  listener->setNewGroupHandler(weakly(self, [raw](ServerController& c, ConnectionGroupPtr group) {
    if (c.listener_.get() == raw)
      c.handleNewGroup(group);
    else
      group->cancel();
  }));
  listener_ = listener;
  listener->start(environment_.runtime.main);
  startAdvertising();
}

// The announcement is separate from the UDP socket here, so it comes and goes
// without touching the listener or the devices connected through it.
void ServerController::startAdvertising() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  advertisement_.reset();
  if (!advertiseNearby_ || bonjourRefused_ || !environment_.advertiser || !identity_ || !listener_) {
    updateReadyStatus();
    return;
  }
  ServiceDescription service;
  // Devices nearby learn this computer's addresses from the announcement:
  // announce only where the listener is reached.
  const std::string& bound = environment_.bindAddress;
  if (bound == "0.0.0.0") {
    service.family = ServiceDescription::Family::ipv4;
  } else if (!bound.empty() && bound != "::") {
    const auto served = servedAddresses(bound, environment_.localAddresses());
    if (served.empty() || served.front().interfaceName.empty()) {
      // Loopback, or an address of no network interface: nobody nearby can
      // reach it, so there is nothing to announce.
      log("not announced nearby: the host listens only on " + bound);
      updateReadyStatus();
      return;
    }
    service.interfaceName = served.front().interfaceName;
    service.family =
        bound.find(':') == std::string::npos ? ServiceDescription::Family::ipv4 : ServiceDescription::Family::ipv6;
  }
  service.name = hostNameOrMac();
  service.type = kServiceType;
  service.port = listener_->port();
  service.txt = {{"k", fingerprintText(identity_->fingerprint())}, {"v", kProtocolVersionText}};
  advertiserKind_ = AdvertiserState::Kind::registering;
  advertisement_ = environment_.advertiser->advertise(
      std::move(service), environment_.runtime.main,
      weakly(shared_from_this(),
             [](ServerController& c, const AdvertiserState& state) { c.handleAdvertiserState(state); }));
  updateReadyStatus();
}

void ServerController::handleListenerState(const Listener* listener, ConnectionState state,
                                           const std::optional<Error>& error) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (listener != listener_.get()) return;
  log(std::string("listener ") + toString(state) + (error ? "(" + error->text + ")" : ""));
  switch (state) {
    case ConnectionState::waiting:
      status_ = "Waiting: " + (error ? error->text : std::string("unknown error"));
      break;
    case ConnectionState::ready:
      listenerReady_ = true;
      updateReadyStatus();
      break;
    case ConnectionState::failed:
      listenerReady_ = false;
      status_ = "Listener failed: " + (error ? error->text : std::string("unknown error"));
      failStart(listenFailure(error.value_or(Error{"", 0, "unknown error"}), port()));
      break;
    default:
      return;
  }
  changed();
}

void ServerController::updateReadyStatus() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (!listenerReady_ || !listener_) return;
  std::string nearby = "hidden";
  if (advertisement_) {
    // Only what is true now: an announcement that waits for the daemon
    // reaches nobody.
    switch (advertiserKind_) {
      case AdvertiserState::Kind::registered:
        nearby = "visible nearby";
        break;
      case AdvertiserState::Kind::waiting:
        nearby = "not visible nearby: the Avahi daemon is not running";
        break;
      default:
        nearby = "announcing nearby…";
        break;
    }
  }
  status_ = "Ready on UDP port " + std::to_string(listener_->port()) + " (QUIC, TLS 1.3) · " + nearby;
  changed();
}

// A refused announcement costs only the advertising; the server keeps
// listening without it until the setting changes.
void ServerController::handleAdvertiserState(const AdvertiserState& state) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (!advertisement_) return;
  if (state.kind != AdvertiserState::Kind::failed) {
    if (state.kind == AdvertiserState::Kind::waiting || state.kind == AdvertiserState::Kind::collision) {
      log("advertising " + describe(state));
    }
    // What stands in the way meanwhile (the daemon missing, a shortened
    // name), or nothing once that is over.
    if (auto problem = advertiserProblemText(state); problem != bonjourProblem_) {
      bonjourProblem_ = std::move(problem);
      changed();
    }
    if (state.kind != advertiserKind_) {
      advertiserKind_ = state.kind;
      updateReadyStatus();
    }
    return;
  }
  log("nearby discovery (Avahi) failed: " + describe(state) + "; listening without advertising");
  bonjourRefused_ = true;
  if (localNetworkAccess_) localNetworkAccess_->start();
  AdvertiserState failure = state;
  if (failure.problem == AdvertiserState::Problem::none) failure.problem = AdvertiserState::Problem::other;
  bonjourProblem_ = advertiserProblemText(failure);
  advertisement_.reset();
  updateReadyStatus();
  changed();
}

void ServerController::handleLocalNetworkChange(LocalNetworkAccess::State state) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  const auto previous = localNetwork_;
  localNetwork_ = state;
  changed();
  if (state == LocalNetworkAccess::State::granted && previous == LocalNetworkAccess::State::denied) {
    bonjourRefused_ = false;
    bonjourProblem_.reset();
    startAdvertising();
  } else if (state == LocalNetworkAccess::State::denied) {
    showLocalNetworkAlert();
  }
}

void ServerController::showLocalNetworkAlert() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (askedForLocalNetwork_) return;
  askedForLocalNetwork_ = true;
  environment_.notifier->notify("Allow Corvalin Host on your local network",
                                "Without Local Network access, this computer can't answer your iPad or iPhone, so "
                                "they can't pair or connect. Only devices you pair can connect.");
}

}  // namespace corvalin
