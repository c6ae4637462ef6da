#include "server/server_controller.h"

#include <algorithm>

#include "server/served_addresses.h"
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

std::uint16_t ServerController::port() const { return listener_ ? listener_->port() : environment_.port; }

void ServerController::changed() {
  if (onChange) onChange();
}

std::string ServerController::hostNameOrMac() const {
  auto name = environment_.hostName ? environment_.hostName() : std::nullopt;
  return name && !name->empty() ? *name : "Mac";
}

void ServerController::startUp() {
  auto& env = environment_;
  auto self = shared_from_this();
  if (env.browser) {
    localNetworkAccess_ = LocalNetworkAccess::create(env.browser, env.runtime.main, env.runtime.scheduler);
  }

  allowPublicNetworks_ = env.settings->allowPublicNetworks();
  askEveryConnection_ = env.settings->askEveryConnection();
  sharperWindows_ = env.settings->sharperWindows();
  advertiseNearby_ = env.settings->advertiseNearby();

  refreshPermissions();
  if (env.localAddresses) {
    for (const auto& address : servedAddresses(env.bindAddress, env.localAddresses())) addresses_.push_back(address.address + "  (" + address.interfaceName + ")");
  }
  refreshPaired();

  log("starting");
  if (loadOrCreateIdentity()) startListener();

  if (env.watchRunningApps) env.watchRunningApps(weakly(self, [](ServerController& c) { c.pushRunningApps(); }));

  auto& scheduler = *env.runtime.scheduler;
  timers_.push_back(scheduler.every(env.runtime.main, 2s, weakly(self, [](ServerController& c) { c.refreshPermissions(); })));
  timers_.push_back(scheduler.every(env.runtime.main, 1s, weakly(self, [](ServerController& c) { c.pairingTick(); })));
  timers_.push_back(scheduler.every(env.runtime.main, 5s, weakly(self, [](ServerController& c) {
    if (c.localNetworkAccess_ && c.localNetwork_ != LocalNetworkAccess::State::granted) c.localNetworkAccess_->start();
  })));

  if (localNetworkAccess_) {
    localNetworkAccess_->onChange =
        weakly(self, [](ServerController& c, LocalNetworkAccess::State state) { c.handleLocalNetworkChange(state); });
    localNetworkAccess_->start();
  }
  changed();
}

// Loads this computer's identity, or makes a new one. False (with the status
// set) when there is none to listen with.
bool ServerController::loadOrCreateIdentity() {
  // Key items that exist but must not be used (wrong owner or permissions)
  // are not replaced: that would silently give this computer a new key.
  if (auto keyItem = environment_.secrets->read(DeviceIdentity::kKeyItem); !keyItem) {
    status_ = "Could not create this Mac's identity: " + keyItem.error().text;
    log(status_);
    return false;
  }
  auto loaded = loadIdentity(*environment_.secrets);
  if (!loaded) loaded = createIdentity(*environment_.secrets, environment_.wallClock());
  if (!loaded) {
    status_ = "Could not create this Mac's identity: " + loaded.error().text;
    log(status_);
    return false;
  }
  identity_ = *loaded;
  identityDescription_ = identity_->description();
  log("identity " + identityDescription_);
  return true;
}

void ServerController::refreshPermissions() {
  const bool screen = environment_.screenRecordingGranted ? environment_.screenRecordingGranted() : false;
  const bool access = environment_.accessibilityGranted ? environment_.accessibilityGranted() : false;
  if (screen == screenRecordingGranted_ && access == accessibilityGranted_) return;
  screenRecordingGranted_ = screen;
  accessibilityGranted_ = access;
  changed();
}

void ServerController::pairingTick() {
  if (pairing_ && pairing_->expires < environment_.runtime.scheduler->now()) cancelPairing();
}

void ServerController::pushRunningApps() {
  if (!environment_.runningBundleIDs) return;
  const auto running = environment_.runningBundleIDs();
  for (auto& [id, session] : sessions_) session->sendRunning(running);
}

void ServerController::refreshPaired() {
  paired_ = environment_.store->allDevices();
  changed();
}

void ServerController::setAllowPublicNetworks(bool value) {
  allowPublicNetworks_ = value;
  environment_.settings->setAllowPublicNetworks(value);
  changed();
}

void ServerController::setAskEveryConnection(bool value) {
  askEveryConnection_ = value;
  environment_.settings->setAskEveryConnection(value);
  changed();
}

void ServerController::setSharperWindows(bool value) {
  sharperWindows_ = value;
  environment_.settings->setSharperWindows(value);
  changed();
}

void ServerController::setAdvertiseNearby(bool value) {
  if (value == advertiseNearby_) return;
  advertiseNearby_ = value;
  environment_.settings->setAdvertiseNearby(value);
  log(std::string("advertising ") + (value ? "on" : "off"));
  bonjourRefused_ = false;
  bonjourProblem_.reset();
  startAdvertising();
  changed();
}

void ServerController::disconnectAll() {
  for (auto& [id, session] : sessions_) session->goodbye("Disconnected on the Mac.");
}

void ServerController::removeDevice(const Fingerprint& fingerprint) {
  environment_.store->remove(fingerprint);
  refreshPaired();
  for (auto& [id, session] : sessions_) {
    if (session->fingerprint() == fingerprint) session->goodbye("This device was removed on the Mac.");
  }
}

void ServerController::resetIdentity() {
  if (!environment_.prompter->confirm("Reset this Mac's identity?",
                                      "All paired devices are removed and must pair again.", "Reset")) {
    return;
  }
  pairing_.reset();
  pairingOpen_->set(false);
  for (auto& [id, session] : sessions_) session->goodbye("This Mac's identity was reset. Pair again.");
  environment_.store->removeAll();
  refreshPaired();
  (void)environment_.secrets->remove(DeviceIdentity::kKeyItem);
  (void)environment_.secrets->remove(DeviceIdentity::kCertificateItem);

  log("starting");
  auto loaded = loadIdentity(*environment_.secrets);
  if (!loaded) loaded = createIdentity(*environment_.secrets, environment_.wallClock());
  if (!loaded) {
    status_ = "Could not create this Mac's identity: " + loaded.error().text;
    changed();
    return;
  }
  identity_ = *loaded;
  identityDescription_ = identity_->description();
  log("identity " + identityDescription_);
  startListener();
  changed();
}

void ServerController::shutdown(Duration grace, std::function<void()> done) {
  // The goodbyes go out first: closing the listener ends its connections.
  shutdownDone_ = [this, done = std::move(done)] {
    if (listener_) listener_->cancel();
    listener_.reset();
    if (done) done();
  };
  advertisement_.reset();
  timers_.clear();
  if (sessions_.empty()) {
    environment_.runtime.main->post(weakly(shared_from_this(), [](ServerController& c) { c.finishShutdown(); }));
    return;
  }
  disconnectAll();
  shutdownTimer_ = environment_.runtime.scheduler->after(
      environment_.runtime.main, grace, weakly(shared_from_this(), [](ServerController& c) { c.finishShutdown(); }));
}

void ServerController::finishShutdown() {
  shutdownTimer_.cancel();
  std::function<void()> finished;
  finished.swap(shutdownDone_);
  if (finished) finished();
}

}  // namespace corvalin
