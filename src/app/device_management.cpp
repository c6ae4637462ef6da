#include "app/device_management.h"

#include "security/fingerprint.h"
#include "server/server_controller.h"
#include "session/text_prefix.h"
#include "support/log.h"

namespace corvalin {

std::string formatDeviceList(const std::vector<PairedDevice>& devices) {
  if (devices.empty()) return "No paired devices.\n";
  std::string text;
  for (const auto& device : devices) {
    text += withoutControlCharacters(device.name) + "\t" + shortFingerprint(device.fingerprint) + "\tpaired " +
            iso8601Timestamp(device.pairedAt) + "\tlast seen " +
            (device.lastSeen ? iso8601Timestamp(*device.lastSeen) : std::string("never")) + "\n";
  }
  return text;
}

Result<PairedDevice> findPairedDevice(const std::vector<PairedDevice>& devices, const std::string& which) {
  for (const auto& device : devices) {
    if (shortFingerprint(device.fingerprint) == which || fingerprintText(device.fingerprint) == which) return device;
  }
  std::vector<PairedDevice> named;
  for (const auto& device : devices) {
    if (device.name == which) named.push_back(device);
  }
  if (named.size() == 1) return named.front();
  if (named.empty())
    return Error{
        "Management", 1,
        "no paired device is named or has the key \"" + withoutControlCharacters(which) + "\" (see --list-devices)"};
  return Error{"Management", 2,
               std::to_string(named.size()) + " paired devices are named \"" + withoutControlCharacters(which) +
                   "\": give the key shown by --list-devices"};
}

std::string runManagementCommand(ManagedHost& host, const std::string& command) {
  if (command == "list-devices") return "ok\n" + formatDeviceList(host.devices());
  if (command.starts_with("forget ")) {
    auto device = findPairedDevice(host.devices(), command.substr(7));
    if (!device) return "error\n" + device.error().text + "\n";
    host.forget(device->fingerprint);
    return "ok\nForgot \u201c" + withoutControlCharacters(device->name) + "\u201d (" +
           shortFingerprint(device->fingerprint) + "); it must pair again to connect.\n";
  }
  if (command == "reset-identity") {
    auto description = host.resetIdentity();
    if (!description) return "error\n" + description.error().text + "\n";
    return "ok\nThis computer has a new identity: " + *description +
           ". Every paired device was removed and must pair again.\n";
  }
  return "error\nunknown command\n";
}

std::vector<PairedDevice> ControllerHost::devices() {
  return controller_.paired();
}

void ControllerHost::forget(const Fingerprint& fingerprint) {
  controller_.removeDevice(fingerprint);
}

Result<std::string> ControllerHost::resetIdentity() {
  if (!controller_.resetIdentityNow()) return Error{"Management", 1, controller_.status()};
  return controller_.identityDescription();
}

}  // namespace corvalin
