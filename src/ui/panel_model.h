#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_extension.h"
#include "security/paired_device.h"
#include "server/local_network_access.h"
#include "server/pairing_window.h"
#include "server/start_failure.h"
#include "session/device_info.h"
#include "support/uuid.h"

namespace corvalin {
class ServerController;
}

namespace corvalin::ui {

// What the panel shows: a copy of the server controller's published state.
struct PanelState {
  std::string status;
  // Why devices can't connect, for the header; none while serving.
  std::optional<StartFailure> startFailure;
  bool serving = true;  // a pairing code can be offered
  std::optional<std::string> pairingProblem;
  std::optional<std::string> settingsProblem;
  std::vector<DeviceInfo> devices;
  std::vector<PairedDevice> paired;
  std::optional<PairingWindow> pairing;
  bool screenCapture = false;                        // the X server offers Composite, SHM and Damage
  bool input = false;                                // the X server offers XTEST
  std::optional<DesktopExtension> desktopExtension;  // none where the desktop needs none
  LocalNetworkAccess::State localNetwork = LocalNetworkAccess::State::unknown;
  std::vector<std::string> addresses;
  std::string identityDescription;
  std::optional<std::string> bonjourProblem;
  bool allowPublicNetworks = false;
  bool sharperWindows = true;
  bool advertiseNearby = false;
  bool askEveryConnection = false;
  std::uint16_t port = 52400;
};

// The panel's only way to the server: read the published state, be told
// when it changed, call the actions. The real one wraps the server
// controller; unit tests use a fake. Main queue only.
class PanelModel {
 public:
  virtual ~PanelModel() = default;

  virtual PanelState state() const = 0;
  // Called after every change of the published state.
  virtual void setOnChange(std::function<void()> changed) = 0;

  virtual void openPairing() = 0;
  virtual void cancelPairing() = 0;
  virtual void disconnectAll() = 0;
  virtual void disconnect(const Uuid& sessionID) = 0;
  virtual void removeDevice(const Fingerprint& fingerprint) = 0;
  virtual void resetIdentity() = 0;
  virtual void setAdvertiseNearby(bool value) = 0;
  virtual void setAskEveryConnection(bool value) = 0;
  virtual void setAllowPublicNetworks(bool value) = 0;
  virtual void setSharperWindows(bool value) = 0;
};

// The panel model of the running server.
std::unique_ptr<PanelModel> makeControllerPanelModel(std::shared_ptr<ServerController> controller);

}  // namespace corvalin::ui
