#include "app/desktop_host.h"

#include <QApplication>
#include <QSaveFile>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/device_management.h"
#include "app/host_backends.h"
#include "app/host_instance.h"
#include "app/host_signals.h"
#include "platform/x11/x11_virtual_displays.h"
#include "server/server_controller.h"
#include "support/log.h"
#include "ui/desktop_prompter.h"
#include "ui/panel_window.h"
#include "ui/ui_texts.h"

namespace corvalin {

namespace {

bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type && std::strcmp(type, "wayland") == 0;
}

}  // namespace

int runDesktopHost(int argc, char** argv, const HostOptions& options) {
  // One host per user: started again (from the menu, say), this one asks the
  // running host to show its panel instead of failing on the busy port.
  bool heldByOther = false;
  auto lock = acquireInstanceLock(&heldByOther);
  if (!lock) {
    if (heldByOther) {
      auto folder = runtimeDirectory();
      auto reply =
          folder ? sendControlCommand(*folder, options.pair ? "pair" : "show") : Result<std::string>(folder.error());
      if (reply && reply->starts_with("ok")) return 0;
    }
    std::fprintf(stderr, "corvalin-host: %s\n", lock.error().text.c_str());
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("corvalin-host"));
  QApplication::setApplicationDisplayName(ui::texts::appName());
  QApplication::setDesktopFileName(QStringLiteral("corvalin-host"));
  QApplication::setQuitOnLastWindowClosed(false);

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
        return "ok\n";
      }
      ControllerHost host(*controller);
      return runManagementCommand(host, command);
    });
    if (socket) {
      control = std::move(*socket);
    } else {
      log("management socket not available: " + socket.error().text);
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
