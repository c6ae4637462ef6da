#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_extension.h"
#include "platform/prompter.h"
#include "platform/service_advertiser.h"
#include "platform/service_browser.h"
#include "protocol/transport.h"
#include "security/device_identity.h"
#include "security/local_addresses.h"
#include "security/pairing_invite.h"
#include "security/pairing_store.h"
#include "security/peer_verification.h"
#include "security/secret_store.h"
#include "session/client_session.h"
#include "support/dispatch/runtime.h"
#include "support/settings.h"

namespace corvalin {

// What the listener factory is asked for: where to listen, with which
// identity, and how to judge the device in each handshake.
struct ListenerRequest {
  std::string bindAddress;
  std::uint16_t port = 0;
  DeviceIdentityPtr identity;
  PeerVerifier verifyPeer;
  // Every peer the check refused, with its address; any thread.
  std::function<void(const Endpoint& from)> onPeerRefused;
  // Whether a connected device may go on from a new address; any thread.
  std::function<bool(const Endpoint& to)> acceptsNewPath;
};

// Everything the server controller takes from the outside. The host's entry
// point fills it with the real backends; unit tests with fakes.
struct ServerEnvironment {
  Runtime runtime;
  std::shared_ptr<Settings> settings;
  // Holds this computer's identity items.
  std::shared_ptr<SecretStore> secrets;
  std::shared_ptr<PairingStore> store;
  std::shared_ptr<Prompter> prompter;
  std::shared_ptr<Notifier> notifier;

  std::string bindAddress = "::";
  std::uint16_t port = 52400;
  std::function<Result<ListenerPtr>(const ListenerRequest&)> makeListener;
  // Nothing: this computer cannot advertise (no backend).
  std::shared_ptr<ServiceAdvertiser> advertiser;
  std::shared_ptr<ServiceBrowser> browser;

  // A session for a new connection group.
  std::function<ClientSession::Ptr(ConnectionGroupPtr)> makeSession;
  // Bundle identifiers of the running applications.
  std::function<std::vector<std::string>()> runningBundleIDs;
  // Calls its argument on the main queue whenever applications start or quit.
  std::function<void(std::function<void()>)> watchRunningApps;

  std::function<std::optional<std::string>()> hostName;
  // Where the key, the paired devices and the settings are kept, for the
  // sentences that tell a person what to fix (empty: not said).
  std::string configFolder;
  // This computer's addresses, both families; the controller offers those the
  // listener really serves (servedAddresses).
  std::function<std::vector<LocalAddress>()> localAddresses;
  std::function<bool()> screenCaptureAvailable;
  std::function<bool()> inputAvailable;
  // The desktop's own part the host needs beside it and where it stands
  // (GNOME on Wayland: the window-control extension); unset or none where
  // the desktop needs nothing.
  std::function<std::optional<DesktopExtension>()> desktopExtension;
  std::function<std::chrono::system_clock::time_point()> wallClock = [] { return std::chrono::system_clock::now(); };
};

}  // namespace corvalin
