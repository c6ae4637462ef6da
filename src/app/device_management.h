#pragma once

#include <string>
#include <vector>

#include "security/paired_device.h"
#include "support/result.h"

namespace corvalin {

// What the management commands work on: the running host's controller, or
// the files of a host that is not running.
class ManagedHost {
 public:
  virtual ~ManagedHost() = default;
  virtual std::vector<PairedDevice> devices() = 0;
  virtual void forget(const Fingerprint& fingerprint) = 0;
  // The new identity's description, or why none could be made.
  virtual Result<std::string> resetIdentity() = 0;
};

class ServerController;

// The management commands on the running controller. Main queue.
class ControllerHost final : public ManagedHost {
 public:
  explicit ControllerHost(ServerController& controller) : controller_(controller) {}
  std::vector<PairedDevice> devices() override;
  void forget(const Fingerprint& fingerprint) override;
  Result<std::string> resetIdentity() override;

 private:
  ServerController& controller_;
};

// One line per device: name, short key, when paired, when last seen.
std::string formatDeviceList(const std::vector<PairedDevice>& devices);

// The device named by `which`: its short key (as listed), its full key
// (base64url), or its name when exactly one device has it.
Result<PairedDevice> findPairedDevice(const std::vector<PairedDevice>& devices, const std::string& which);

// Runs one command line ("list-devices", "forget WHICH", "reset-identity")
// and returns the reply: "ok" or "error" on the first line, then the text
// for the person.
std::string runManagementCommand(ManagedHost& host, const std::string& command);

}  // namespace corvalin
