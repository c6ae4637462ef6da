#include "app/desktop_host.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QSaveFile>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/device_management.h"
#include "app/host_backends.h"
#include "app/host_instance.h"
#include "app/host_signals.h"
#include "platform/x11/x11_virtual_displays.h"
#include "server/server_controller.h"
#include "support/log.h"
#include "ui/brand_mark.h"
#include "ui/desktop_prompter.h"
#include "ui/panel_window.h"
#include "ui/ui_texts.h"

namespace corvalin {

namespace {

bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type && std::strcmp(type, "wayland") == 0;
}

// Asks the running host to show its panel. True when it did: then the
// second start has nothing more to do, unless it was given a port or an
// address the running host cannot take on (it is said, with the port it
// serves, and the start fails).
std::optional<int> handOverToRunningHost(const HostOptions& options) {
  auto folder = runtimeDirectory();
  auto reply =
      folder ? sendControlCommand(*folder, options.pair ? "pair" : "show") : Result<std::string>(folder.error());
  if (!reply) return std::nullopt;
  if (!reply->starts_with("ok")) {
    // A headless host: it says so itself.
    const auto text = reply->find('\n');
    if (text == std::string::npos || text + 1 >= reply->size()) return std::nullopt;
    std::fprintf(stderr, "corvalin-host: %s", reply->substr(text + 1).c_str());
    return 1;
  }
  const auto line = reply->find('\n');
  const std::string port =
      line == std::string::npos ? "" : reply->substr(line + 1, reply->find('\n', line + 1) - line - 1);
  const bool otherPort = options.portGiven && port != std::to_string(options.port);
  if (otherPort || options.listenGiven) {
    std::fprintf(
        stderr,
        "corvalin-host: Corvalin Host is already running on UDP port %s; its panel is shown. Quit it "
        "first to start it with %s.\n",
        port.c_str(),
        otherPort ? ("--port " + std::to_string(options.port)).c_str() : ("--listen " + options.listenAddress).c_str());
    return 1;
  }
  return 0;
}

// The main queue runs on GLib's default main context: a Qt built or told
// (QT_NO_GLIB) to use its own loop would never run it, and the host would
// stand still.
bool qtRunsOnGLib() {
  auto* dispatcher = QAbstractEventDispatcher::instance();
  return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

}  // namespace

int runDesktopHost(int argc, char** argv, const HostOptions& options) {
  // One host per user: started again (from the menu, say), this one asks the
  // running host to show its panel instead of failing on the busy port.
  bool heldByOther = false;
  auto lock = acquireInstanceLock(&heldByOther);
  if (!lock) {
    if (heldByOther) {
      if (auto status = handOverToRunningHost(options)) return *status;
    }
    std::fprintf(stderr, "corvalin-host: %s\n", lock.error().text.c_str());
    return 1;
  }

  // The application name is WM_CLASS's class (the desktop entry's
  // StartupWMClass); the desktop file name is the Wayland app id and the
  // portal's name for the application.
  QApplication::setApplicationName(QStringLiteral("corvalin-host"));
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(ui::texts::appName());
  QApplication::setDesktopFileName(QString::fromLatin1(ui::kAppIconName));
  QApplication::setWindowIcon(ui::appIcon());
  QApplication::setQuitOnLastWindowClosed(false);
  if (!qtRunsOnGLib()) {
    std::fprintf(stderr,
                 "corvalin-host: Qt is not running on GLib's main loop (is QT_NO_GLIB set?), and the panel needs it. "
                 "Unset QT_NO_GLIB, or run corvalin-host --headless.\n");
    return 1;
  }

  auto backends = makeHostBackends(options);
  const Runtime runtime = backends->runtime;
  ServerEnvironment environment = std::move(backends->environment);
  environment.prompter = std::make_shared<ui::DialogPrompter>(runtime.main, runtime.scheduler);
  environment.notifier = std::make_shared<ui::DesktopNotifier>();

  std::shared_ptr<ServerController> controller;
  std::unique_ptr<ui::PanelModel> model;
  std::unique_ptr<ui::PanelWindow> panel;
  std::unique_ptr<ControlSocket> control;
  HostStop stop(
      controller, [] { QApplication::quit(); },
      [&] {
        if (panel) panel->hide();
      });

  runtime.main->post([&] {
    controller = ServerController::create(std::move(environment));
    model = ui::makeControllerPanelModel(controller);
    ui::PanelContext context;
    context.main = runtime.main;
    context.scheduler = runtime.scheduler;
    context.sharperUnavailableReason = backends->virtualDisplays->unavailableReason();
    context.waylandSession = waylandSession();
    panel = std::make_unique<ui::PanelWindow>(*model, std::move(context));
    panel->onQuit = [&stop] { stop(); };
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
    auto socket = ControlSocket::listen((*lock)->folder(), [&](const std::string& command) -> std::string {
      if (command == "show" || command == "pair") {
        if (command == "pair") controller->openPairing();
        panel->showPanel();
        return "ok\n" + std::to_string(controller->port()) + "\n";
      }
      ControllerHost host(*controller);
      return runManagementCommand(host, command);
    });
    if (socket) {
      control = std::move(*socket);
    } else {
      notice("--list-devices, --forget and a second start cannot reach this host: " + socket.error().text);
    }
  });

  // A closed session or a service manager's reload is a request to stop too.
  auto signals = std::make_unique<HostSignals>([&stop] { stop(); },
                                               [&controller] {
                                                 if (controller) controller->openPairing();
                                               });

  const int status = QApplication::exec();

  signals.reset();
  control.reset();
  panel.reset();
  model.reset();
  backends->runningWatch.reset();
  controller.reset();
  flushLog();
  return status;
}

}  // namespace corvalin
