#include "app/desktop_host.h"

#include <glib-unix.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QSaveFile>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "catalog/app_catalog.h"
#include "platform/avahi/avahi_advertiser.h"
#include "platform/avahi/avahi_browser.h"
#include "platform/linux/linux_workspace.h"
#include "platform/x11/x11_virtual_displays.h"
#include "platform/x11/x11_window_system.h"
#include "quic/quic_listener.h"
#include "security/file_secret_store.h"
#include "security/local_addresses.h"
#include "server/server_controller.h"
#include "session/host_name.h"
#include "session/platform_session_environment.h"
#include "support/log.h"
#include "ui/desktop_prompter.h"
#include "ui/panel_window.h"
#include "ui/ui_texts.h"
#include "windows/virtual_stage.h"

namespace corvalin {

namespace {

using namespace std::chrono_literals;

constexpr const char* kOwnBundleID = "corvalin-host";

// What this X server offers for streaming (Composite, SHM, Damage) and for
// input (XTEST). Extensions do not come and go while a server runs, so one
// look at start-up answers for the whole run.
struct XCapabilities {
  bool capture = false;
  bool input = false;
};

XCapabilities probeX11() {
  XCapabilities result;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return result;
  }
  auto offers = [connection](const char* name) {
    auto cookie = xcb_query_extension(connection, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(
        xcb_query_extension_reply(connection, cookie, nullptr), &std::free);
    return reply && reply->present;
  };
  result.capture = offers("Composite") && offers("MIT-SHM") && offers("DAMAGE");
  result.input = offers("XTEST");
  xcb_disconnect(connection);
  return result;
}

bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type && std::strcmp(type, "wayland") == 0;
}

}  // namespace

int runDesktopHost(int argc, char** argv, const HostOptions& options) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("corvalin-host"));
  QApplication::setApplicationDisplayName(ui::texts::appName());
  QApplication::setDesktopFileName(QStringLiteral("corvalin-host"));
  QApplication::setQuitOnLastWindowClosed(false);

  const Runtime runtime = makeSystemRuntime();
  auto settings = std::make_shared<Settings>(Settings::defaultFile());
  auto secrets = std::make_shared<FileSecretStore>(FileSecretStore::inConfigDirectory());
  auto store = std::make_shared<PairingStore>(secrets);

  std::shared_ptr<WindowSystem> windows;
  if (auto connected = X11WindowSystem::connect()) {
    windows = *connected;
  } else {
    log("no window system: " + connected.error().text + "; applications can be listed but not shown");
  }
  const XCapabilities x11 = windows ? probeX11() : XCapabilities{};
  auto workspace = std::make_shared<linux_backend::LinuxWorkspace>(windows);
  auto catalog = std::make_shared<AppCatalog>(workspace, kOwnBundleID);
  auto virtualDisplays = std::make_shared<X11VirtualDisplays>();
  auto stage = windows ? VirtualStage::create(runtime, windows, virtualDisplays,
                                              [settings] { return settings->sharperWindows(); })
                       : nullptr;
  auto sessionEnvironment =
      std::make_shared<PlatformSessionEnvironment>(PlatformSessionEnvironment::Parts{catalog, windows, stage});
  auto loop = quic::QuicLoop::create();

  std::unique_ptr<Observation> runningWatch;
  ServerEnvironment environment;
  environment.runtime = runtime;
  environment.settings = settings;
  environment.secrets = secrets;
  environment.store = store;
  environment.prompter = std::make_shared<ui::DialogPrompter>(runtime.main, runtime.scheduler);
  environment.notifier = std::make_shared<ui::DesktopNotifier>();
  environment.bindAddress = options.listenAddress;
  environment.port = options.port;
  environment.makeListener = [loop](const ListenerRequest& request) -> Result<ListenerPtr> {
    quic::QuicServerConfig config;
    config.bindAddress = request.bindAddress;
    config.port = request.port;
    config.identity = quic::TlsIdentity{request.identity->certificateDer(), request.identity->privateKeyDer(), {}};
    config.verifyPeer = request.verifyPeer;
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
  environment.watchRunningApps = [windows, &runningWatch, main = runtime.main](std::function<void()> changed) {
    if (windows) runningWatch = windows->observeClientList(main, std::move(changed));
  };
  environment.hostName = [] { return localHostName(); };
  environment.localAddresses = [] { return localAddresses(); };
  environment.screenRecordingGranted = [windows, x11] { return windows && x11.capture; };
  environment.accessibilityGranted = [windows, x11] { return windows && x11.input; };

  std::shared_ptr<ServerController> controller;
  std::unique_ptr<ui::PanelModel> model;
  std::unique_ptr<ui::PanelWindow> panel;
  bool stopping = false;
  auto stop = [&] {
    if (stopping || !controller) {
      QApplication::quit();  // a second request does not wait
      return;
    }
    stopping = true;
    log("stopping");
    if (panel) panel->hide();
    controller->shutdown(1500ms, [] { QApplication::quit(); });
  };

  runtime.main->post([&] {
    controller = ServerController::create(std::move(environment));
    model = ui::makeControllerPanelModel(controller);
    ui::PanelContext context;
    context.main = runtime.main;
    context.scheduler = runtime.scheduler;
    context.sharperUnavailableReason = virtualDisplays->unavailableReason();
    context.waylandSession = waylandSession();
    panel = std::make_unique<ui::PanelWindow>(*model, std::move(context));
    panel->onQuit = stop;
    panel->prepareToShow();
    // For tests and scripts that read what the panel shows.
    if (const char* path = std::getenv("CORVALIN_PANEL_TEXTS"); path && *path) {
      panel->onRefreshed = [&panel, file = QString::fromLocal8Bit(path)] {
        QSaveFile out(file);
        if (out.open(QIODevice::WriteOnly)) {
          out.write(panel->visibleTexts().join(QLatin1Char('\n')).toUtf8());
          out.commit();
        }
      };
      panel->onRefreshed();
    }
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    log(tray ? "panel: tray icon" : "panel: no tray here, the panel is a window");
    if (tray) panel->enableTray();
    if (options.pair) controller->openPairing();
    if (!tray || options.show || options.pair) panel->showPanel();
  });

  std::function<void()> stopFunction = stop;
  auto onSignal = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_CONTINUE;
  };
  const guint interrupt = g_unix_signal_add(SIGINT, onSignal, &stopFunction);
  const guint terminate = g_unix_signal_add(SIGTERM, onSignal, &stopFunction);
  const guint pairAgain = g_unix_signal_add(
      SIGUSR1,
      [](gpointer data) -> gboolean {
        auto* controller = static_cast<std::shared_ptr<ServerController>*>(data);
        if (*controller) (*controller)->openPairing();
        return G_SOURCE_CONTINUE;
      },
      &controller);

  const int status = QApplication::exec();

  g_source_remove(interrupt);
  g_source_remove(terminate);
  g_source_remove(pairAgain);
  panel.reset();
  model.reset();
  runningWatch.reset();
  controller.reset();
  flushLog();
  return status;
}

}  // namespace corvalin
