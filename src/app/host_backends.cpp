#include "app/host_backends.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "app/desktop_session.h"
#include "catalog/app_catalog.h"
#include "placement/virtual_stage.h"
#include "platform/avahi/avahi_advertiser.h"
#include "platform/avahi/avahi_browser.h"
#include "platform/gnome/gnome_capture_source.h"
#include "platform/gnome/gnome_display_power.h"
#include "platform/gnome/gnome_input_sink.h"
#include "platform/gnome/gnome_window_system.h"
#include "platform/gnome/window_control.h"
#include "platform/gnome/window_control_setup.h"
#include "platform/linux/linux_workspace.h"
#include "platform/x11/x11_capture_source.h"
#include "platform/x11/x11_display_power.h"
#include "platform/x11/x11_input_sink.h"
#include "platform/x11/x11_virtual_displays.h"
#include "platform/x11/x11_window_system.h"
#include "quic/quic_listener.h"
#include "security/file_secret_store.h"
#include "security/local_addresses.h"
#include "session/client_session.h"
#include "session/host_name.h"
#include "session/platform_session_environment.h"
#include "support/log.h"
#include "support/paths.h"

namespace corvalin {

namespace {

// What this program is known by: its desktop entry's ID and its program
// name (the ID a desktop entry named after it would have). Never listed to
// devices: opening the host from the device could only show its own panel.
const std::vector<std::string> kOwnBundleIDs = {"app.corvalin.Host", "corvalin-host"};

// Whether this X server offers input injection (XTEST). Extensions do not
// come and go while a server runs, so one look at start-up answers for the
// whole run.
bool offersInput() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool present = false;
  if (!xcb_connection_has_error(connection)) {
    const char* name = "XTEST";
    auto cookie = xcb_query_extension(connection, static_cast<std::uint16_t>(std::strlen(name)), name);
    if (auto* reply = xcb_query_extension_reply(connection, cookie, nullptr)) {
      present = reply->present;
      std::free(reply);
    }
  }
  xcb_disconnect(connection);
  return present;
}

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::unique_ptr<HostBackends> makeHostBackends(const HostOptions& options) {
  auto backends = std::make_unique<HostBackends>();
  HostBackends* self = backends.get();
  const Runtime runtime = makeSystemRuntime();
  backends->runtime = runtime;
  auto settings = std::make_shared<Settings>(Settings::defaultFile());
  backends->settings = settings;
  auto secrets = std::make_shared<FileSecretStore>(FileSecretStore::inConfigDirectory());
  auto store = std::make_shared<PairingStore>(secrets);

  const DesktopSession desktop = detectDesktopSession(environmentVariable);
  std::shared_ptr<WindowSystem> windows;
  std::shared_ptr<GnomeWindowSystem> gnomeWindows;
  if (desktop.kind == DesktopKind::gnomeWayland) {
    if (auto connected = GnomeWindowSystem::connect()) {
      gnomeWindows = *connected;
      windows = gnomeWindows;
      if (!gnomeWindows->windowControlAvailable()) {
        log(std::string("GNOME Shell's window control is missing: enable the extension with `gnome-extensions "
                        "enable ") +
            gnome::kWindowControlUuid + "` and log out and in once; until then no window can be listed or shown");
      }
    } else {
      log("no window system: " + connected.error().text + "; applications can be listed but not shown");
    }
  } else if (desktop.kind == DesktopKind::otherWayland) {
    log(*desktop.unsupportedStatus);
  } else if (auto connected = X11WindowSystem::connect()) {
    windows = *connected;
  } else {
    notice("no window system: " + connected.error().text + "; applications can be listed but not shown");
  }
  backends->windows = windows;
  auto workspace = std::make_shared<linux_backend::LinuxWorkspace>(windows);
  auto catalog = std::make_shared<AppCatalog>(workspace, kOwnBundleIDs);
  backends->virtualDisplays = std::make_shared<X11VirtualDisplays>();
  auto stage = windows ? VirtualStage::create(runtime, windows, backends->virtualDisplays,
                                              [settings] { return settings->sharperWindows(); })
                       : nullptr;
  std::shared_ptr<CaptureSource> capture;
  if (gnomeWindows) {
    if (auto connected = GnomeCaptureSource::connect(gnomeWindows)) {
      capture = *connected;
    } else {
      log("no screen capture: " + connected.error().text + "; nothing can be streamed");
    }
  } else if (windows) {
    if (auto connected = X11CaptureSource::connect()) {
      capture = *connected;
    } else {
      notice("no screen capture: " + connected.error().text + "; nothing can be streamed");
    }
  }
  const bool input = gnomeWindows ? true : windows && offersInput();
  std::shared_ptr<DisplayPower> power;
  if (desktop.kind == DesktopKind::gnomeWayland) {
    // Xwayland's screen saver holds nothing there: the session's inhibitor does.
    power = std::make_shared<GnomeDisplayPower>();
  } else if (auto connected = X11DisplayPower::connect()) {
    power = *connected;
  }
  PlatformSessionEnvironment::Parts sessionParts;
  sessionParts.main = runtime.main;
  sessionParts.catalog = catalog;
  sessionParts.windows = windows;
  sessionParts.stage = stage;
  sessionParts.workspace = workspace;
  sessionParts.power = power;
  sessionParts.capture = capture;
  if (gnomeWindows) {
    // One remote-desktop session per device session; its clipboard restore
    // timer runs on the main queue.
    sessionParts.makeInput = [runtime, gnomeWindows]() -> std::shared_ptr<InputSink> {
      auto sink = GnomeInputSink::connect(gnomeWindows, runtime.main, runtime.scheduler);
      if (!sink) {
        log("input: " + sink.error().text);
        return nullptr;
      }
      return sink.value();
    };
  } else if (input) {
    // One sink (and X connection) per session; its keymap restore timer runs
    // on the main queue.
    sessionParts.makeInput = [runtime]() -> std::shared_ptr<InputSink> {
      auto sink = X11InputSink::connect(runtime.main, runtime.scheduler);
      if (!sink) {
        notice("no input: " + sink.error().text);
        return nullptr;
      }
      return sink.value();
    };
  }
  auto sessionEnvironment = std::make_shared<PlatformSessionEnvironment>(sessionParts);

  auto loop = quic::QuicLoop::create();

  ServerEnvironment& environment = backends->environment;
  environment.runtime = runtime;
  environment.settings = settings;
  environment.secrets = secrets;
  environment.store = store;
  environment.bindAddress = options.listenAddress;
  environment.port = options.port;
  environment.makeListener = [loop](const ListenerRequest& request) -> Result<ListenerPtr> {
    quic::QuicServerConfig config;
    config.bindAddress = request.bindAddress;
    config.port = request.port;
    config.identity = quic::TlsIdentity{request.identity->certificateDer(), request.identity->privateKeyDer(), {}};
    config.verifyPeer = request.verifyPeer;
    config.onPeerRefused = request.onPeerRefused;
    config.acceptsNewPath = request.acceptsNewPath;
    config.loop = loop;
    auto listener = quic::QuicListener::create(std::move(config));
    if (!listener) return listener.error();
    return ListenerPtr(*listener);
  };
  environment.advertiser = std::make_shared<avahi::AvahiAdvertiser>(runtime.scheduler);
  environment.browser = std::make_shared<avahi::AvahiBrowser>(runtime.scheduler);
  environment.makeSession = [sessionEnvironment, runtime](ConnectionGroupPtr group) {
    return ClientSession::create(std::move(group), sessionEnvironment, runtime);
  };
  environment.runningBundleIDs = [catalog] { return catalog->runningBundleIDs(); };
  environment.watchRunningApps = [windows, self, main = runtime.main](std::function<void()> changed) {
    if (windows) self->runningWatch = windows->observeClientList(main, std::move(changed));
  };
  environment.hostName = [] { return localHostName(); };
  environment.configFolder = configDirectory().string();
  environment.localAddresses = [] { return localAddressesWithIPv6(); };
  environment.screenCaptureAvailable = [capture] { return capture && capture->available(); };
  environment.inputAvailable = [input] { return input; };
  if (gnomeWindows) {
    environment.desktopExtension = [gnomeWindows]() -> std::optional<DesktopExtension> {
      return gnome::windowControlSetup(gnomeWindows->windowControlAvailable());
    };
  }
  return backends;
}

}  // namespace corvalin
