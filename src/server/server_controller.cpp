#include "server/server_controller.h"

#include <algorithm>

#include "security/fingerprint.h"
#include "server/served_addresses.h"
#include "support/dispatch/queue_check.h"
#include "support/dispatch/weak.h"
#include "support/log.h"

namespace corvalin {

using namespace std::chrono_literals;

std::shared_ptr<ServerController> ServerController::create(ServerEnvironment environment) {
  auto controller = std::make_shared<ServerController>(std::move(environment));
  controller->startUp();
  return controller;
}

ServerController::ServerController(ServerEnvironment environment) : environment_(std::move(environment)) {}

ServerController::~ServerController() {
  if (listener_) listener_->cancel();
}

std::uint16_t ServerController::port() const {
  return listener_ ? listener_->port() : environment_.port;
}

void ServerController::changed() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (onChange) onChange();
}

std::string ServerController::hostNameOrMac() const {
  auto name = environment_.hostName ? environment_.hostName() : std::nullopt;
  return name && !name->empty() ? *name : "Computer";
}

void ServerController::startUp() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  auto& env = environment_;
  auto self = shared_from_this();
  if (env.browser) {
    localNetworkAccess_ = LocalNetworkAccess::create(env.browser, env.runtime.main, env.runtime.scheduler);
  }

  allowPublicNetworks_ = env.settings->allowPublicNetworks();
  publicNetworksAllowed_->set(allowPublicNetworks_);
  askEveryConnection_ = env.settings->askEveryConnection();
  sharperWindows_ = env.settings->sharperWindows();
  advertiseNearby_ = env.settings->advertiseNearby();

  refreshPermissions();
  if (env.localAddresses) {
    for (const auto& address : servedAddresses(env.bindAddress, env.localAddresses()))
      addresses_.push_back(address.address + "  (" + address.interfaceName + ")");
  }
  refreshPaired();

  log("starting");
  if (loadOrCreateIdentity()) startListener();

  if (env.watchRunningApps) env.watchRunningApps(weakly(self, [](ServerController& c) { c.pushRunningApps(); }));

  auto& scheduler = *env.runtime.scheduler;
  timers_.push_back(
      scheduler.every(env.runtime.main, 2s, weakly(self, [](ServerController& c) { c.refreshPermissions(); })));
  timers_.push_back(scheduler.every(env.runtime.main, 5s, weakly(self, [](ServerController& c) {
                                      if (c.localNetworkAccess_ &&
                                          c.localNetwork_ != LocalNetworkAccess::State::granted)
                                        c.localNetworkAccess_->start();
                                    })));

  if (localNetworkAccess_) {
    localNetworkAccess_->onChange =
        weakly(self, [](ServerController& c, LocalNetworkAccess::State state) { c.handleLocalNetworkChange(state); });
    localNetworkAccess_->start();
  }
  changed();
}

// Loads this computer's identity, repairs it or makes a new one. False (with
// the status set) when there is none to listen with. A key that exists but
// must not be used (wrong owner or permissions) is never replaced: that
// would silently give this computer a new key.
bool ServerController::loadOrCreateIdentity() {
  auto outcome = corvalin::loadOrCreateIdentity(*environment_.secrets, environment_.wallClock());
  if (!outcome) {
    status_ = "Could not create this computer's identity: " + outcome.error().text;
    log(status_);
    failStart(identityFailure(outcome.error(), environment_.configFolder));
    return false;
  }
  if (!outcome->notice.empty()) log(outcome->notice);
  if (outcome->mustPairAgain()) {
    environment_.notifier->notify("This computer has a new identity", "Every paired device must pair again.");
  }
  identity_ = outcome->identity;
  identityDescription_ = identity_->description();
  log("identity " + identityDescription_);
  return true;
}

void ServerController::refreshPermissions() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  const bool screen = environment_.screenCaptureAvailable ? environment_.screenCaptureAvailable() : false;
  const bool access = environment_.inputAvailable ? environment_.inputAvailable() : false;
  auto extension = environment_.desktopExtension ? environment_.desktopExtension() : std::nullopt;
  if (screen == screenCaptureAvailable_ && access == inputAvailable_ && extension == desktopExtension_) return;
  screenCaptureAvailable_ = screen;
  inputAvailable_ = access;
  desktopExtension_ = std::move(extension);
  changed();
}

// Runs every second while a code is open (started by openPairing), so an idle
// host has no timer waking it for nothing.
void ServerController::pairingTick() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (!pairing_) {
    pairingTimer_.cancel();
    return;
  }
  if (pairing_->expires < environment_.runtime.scheduler->now()) cancelPairing();
}

void ServerController::pushRunningApps() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (!environment_.runningBundleIDs) return;
  const auto running = environment_.runningBundleIDs();
  for (auto& [id, session] : sessions_) session->sendRunning(running);
}

void ServerController::failStart(StartFailure failure) {
  startProblem_ = status_;
  startFailure_ = std::move(failure);
}

void ServerController::refreshPaired() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  paired_ = environment_.store->allDevices();
  // A device that paired again under a new name is listed under it.
  for (auto& device : devices_) {
    if (auto name = approvedName(device.id); name && *name != device.name) {
      const std::string claimed = device.claimedName.value_or(device.name);
      device.name = *name;
      device.claimedName = claimed != *name ? std::optional(claimed) : std::nullopt;
    }
  }
  changed();
}

std::optional<std::string> ServerController::approvedName(const Uuid& sessionID) const {
  auto found = admitted_.find(sessionID);
  if (found == admitted_.end()) return std::nullopt;
  for (const auto& device : paired_) {
    if (device.fingerprint == found->second.fingerprint) return device.name;
  }
  return found->second.name;  // removed meanwhile: it is being sent away
}

void ServerController::noteSettingSaved(const Result<void>& saved) {
  std::optional<std::string> problem;
  if (!saved) {
    const std::string& folder = environment_.configFolder;
    problem = "This setting could not be saved (" + systemReason(saved.error()) +
              "), so it lasts only until Corvalin Host quits. Make sure " +
              (folder.empty() ? std::string("its folder") : folder) + " belongs to you and you can write to it.";
  }
  settingsProblem_ = std::move(problem);
}

void ServerController::setAllowPublicNetworks(bool value) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  allowPublicNetworks_ = value;
  publicNetworksAllowed_->set(value);
  noteSettingSaved(environment_.settings->setAllowPublicNetworks(value));
  changed();
}

void ServerController::setAskEveryConnection(bool value) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  askEveryConnection_ = value;
  noteSettingSaved(environment_.settings->setAskEveryConnection(value));
  changed();
}

void ServerController::setSharperWindows(bool value) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  sharperWindows_ = value;
  noteSettingSaved(environment_.settings->setSharperWindows(value));
  changed();
}

void ServerController::setAdvertiseNearby(bool value) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (value == advertiseNearby_) return;
  advertiseNearby_ = value;
  noteSettingSaved(environment_.settings->setAdvertiseNearby(value));
  log(std::string("advertising ") + (value ? "on" : "off"));
  bonjourRefused_ = false;
  bonjourProblem_.reset();
  startAdvertising();
  changed();
}

void ServerController::disconnectAll() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  for (auto& [id, session] : sessions_) sendAway(session, "Disconnected on this computer.");
}

void ServerController::disconnect(const Uuid& sessionID) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (auto found = sessions_.find(sessionID); found != sessions_.end() && !dismissed_.contains(sessionID)) {
    sendAway(found->second, "Disconnected on this computer.");
  }
}

void ServerController::removeDevice(const Fingerprint& fingerprint) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  environment_.store->remove(fingerprint);
  refreshPaired();
  log("removed " + shortFingerprint(fingerprint));
  for (auto& [id, session] : sessions_) {
    if (session->fingerprint() == fingerprint) sendAway(session, "This device was removed on this computer.");
  }
}

void ServerController::resetIdentity() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  if (resetQuestion_) return;  // already asking
  resetQuestion_ = environment_.prompter->ask(
      Question{"Reset this computer's identity?", "All paired devices are removed and must pair again.", "Reset"},
      weakly(shared_from_this(), [](ServerController& c, bool confirmed) {
        c.resetQuestion_.reset();
        if (confirmed) c.resetIdentityNow();
      }));
}

bool ServerController::resetIdentityNow() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  // The new identity is made (and stored) before anything else changes: a
  // failure keeps the old one, its listener and its paired devices whole.
  log("starting");
  auto fresh = corvalin::resetIdentity(*environment_.secrets, environment_.wallClock());
  if (!fresh) {
    status_ = "Could not create this computer's identity: " + fresh.error().text;
    log(status_);
    // With an identity the old one serves on; without, say why still none.
    if (!identity_) failStart(identityFailure(fresh.error(), environment_.configFolder));
    changed();
    return false;
  }
  pairing_.reset();
  pairingOpen_->set(false);
  pairingTimer_.cancel();
  for (auto& [id, session] : sessions_) sendAway(session, "This computer's identity was reset. Pair again.");
  environment_.store->removeAll();
  refreshPaired();
  identity_ = *fresh;
  identityDescription_ = identity_->description();
  log("identity " + identityDescription_);
  startListener();
  changed();
  return true;
}

void ServerController::shutdown(Duration grace, std::function<void()> done) {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  // The goodbyes go out first: closing the listener ends its connections.
  shutdownDone_ = [this, done = std::move(done)] {
    if (listener_) listener_->cancel();
    listener_.reset();
    if (done) done();
  };
  advertisement_.reset();
  timers_.clear();
  pairingTimer_.cancel();
  // Nobody is asked any more: the open questions are withdrawn.
  questions_.clear();
  resetQuestion_.reset();
  if (sessions_.empty()) {
    environment_.runtime.main->post(weakly(shared_from_this(), [](ServerController& c) { c.finishShutdown(); }));
    return;
  }
  disconnectAll();
  shutdownTimer_ = environment_.runtime.scheduler->after(
      environment_.runtime.main, grace, weakly(shared_from_this(), [](ServerController& c) { c.finishShutdown(); }));
}

void ServerController::finishShutdown() {
  CORVALIN_DCHECK_ON(environment_.runtime.main);
  shutdownTimer_.cancel();
  std::function<void()> finished;
  finished.swap(shutdownDone_);
  if (finished) finished();
}

}  // namespace corvalin
