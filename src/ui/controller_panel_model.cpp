#include "server/server_controller.h"
#include "ui/panel_model.h"

namespace corvalin::ui {

namespace {

class ControllerPanelModel final : public PanelModel {
 public:
  explicit ControllerPanelModel(std::shared_ptr<ServerController> controller) : controller_(std::move(controller)) {}

  PanelState state() const override {
    const ServerController& c = *controller_;
    PanelState state;
    state.status = c.status();
    state.startFailure = c.startFailure();
    state.serving = c.serving();
    state.pairingProblem = c.pairingProblem();
    state.settingsProblem = c.settingsProblem();
    state.devices = c.devices();
    state.paired = c.paired();
    state.pairing = c.pairing();
    state.screenCapture = c.screenCaptureAvailable();
    state.input = c.inputAvailable();
    state.desktopExtension = c.desktopExtension();
    state.localNetwork = c.localNetwork();
    state.addresses = c.addresses();
    state.identityDescription = c.identityDescription();
    state.bonjourProblem = c.bonjourProblem();
    state.allowPublicNetworks = c.allowPublicNetworks();
    state.sharperWindows = c.sharperWindows();
    state.advertiseNearby = c.advertiseNearby();
    state.askEveryConnection = c.askEveryConnection();
    state.port = c.port();
    return state;
  }
  void setOnChange(std::function<void()> changed) override { controller_->onChange = std::move(changed); }

  void openPairing() override { controller_->openPairing(); }
  void cancelPairing() override { controller_->cancelPairing(); }
  void disconnectAll() override { controller_->disconnectAll(); }
  void disconnect(const Uuid& sessionID) override { controller_->disconnect(sessionID); }
  void removeDevice(const Fingerprint& fingerprint) override { controller_->removeDevice(fingerprint); }
  void resetIdentity() override { controller_->resetIdentity(); }
  void setAdvertiseNearby(bool value) override { controller_->setAdvertiseNearby(value); }
  void setAskEveryConnection(bool value) override { controller_->setAskEveryConnection(value); }
  void setAllowPublicNetworks(bool value) override { controller_->setAllowPublicNetworks(value); }
  void setSharperWindows(bool value) override { controller_->setSharperWindows(value); }

 private:
  std::shared_ptr<ServerController> controller_;
};

}  // namespace

std::unique_ptr<PanelModel> makeControllerPanelModel(std::shared_ptr<ServerController> controller) {
  return std::make_unique<ControllerPanelModel>(std::move(controller));
}

}  // namespace corvalin::ui
