#include "app/headless_host.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/device_management.h"
#include "app/host_instance.h"
#include "app/terminal_prompter.h"
#include "app/terminal_qr.h"
#include "catalog/app_catalog.h"
#include "platform/avahi/avahi_advertiser.h"
#include "platform/avahi/avahi_browser.h"
#include "platform/linux/linux_workspace.h"
#include "platform/x11/x11_capture_source.h"
#include "platform/x11/x11_display_power.h"
#include "platform/x11/x11_virtual_displays.h"
#include "platform/x11/x11_window_system.h"
#include "quic/quic_listener.h"
#include "security/file_secret_store.h"
#include "security/local_addresses.h"
#include "server/server_controller.h"
#include "session/host_name.h"
#include "session/platform_session_environment.h"
#include "support/dispatch/main_queue.h"
#include "support/log.h"
#include "support/paths.h"
#include "windows/virtual_stage.h"

namespace corvalin {

namespace {

using namespace std::chrono_literals;

// The own bundle identifier: never listed to devices.
constexpr const char* kOwnBundleID = "corvalin-host";

// Prints the status line, and the pairing link with its QR code, whenever
// they change.
class TerminalView {
 public:
  explicit TerminalView(std::FILE* out) : out_(out) {}

  void refresh(const ServerController& controller) {
    if (controller.status() != status_) {
      status_ = controller.status();
      std::fprintf(out_, "Status: %s\n", status_.c_str());
    }
    const bool open = controller.pairing().has_value();
    const std::string link = open ? linkURL(controller.pairing()->invite) : "";
    if (link != link_) {
      link_ = link;
      if (open) {
        std::fprintf(out_, "\nPairing code (valid for 2 minutes):\n%s\n", link.c_str());
        if (isatty(fileno(out_))) {
          if (auto qr = renderTerminalQR(link)) std::fputs(qr->c_str(), out_);
        }
        std::fputs("\n", out_);
      } else {
        std::fprintf(out_, "Pairing code closed.\n");
      }
    }
    if (controller.pairingProblem() != problem_) {
      problem_ = controller.pairingProblem();
      if (problem_) std::fprintf(out_, "%s\n", problem_->c_str());
    }
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  std::string status_;
  std::string link_;
  std::optional<std::string> problem_;
};

// The management commands on the running controller.
class ControllerHost final : public ManagedHost {
 public:
  explicit ControllerHost(ServerController& controller) : controller_(controller) {}
  std::vector<PairedDevice> devices() override { return controller_.paired(); }
  void forget(const Fingerprint& fingerprint) override { controller_.removeDevice(fingerprint); }
  Result<std::string> resetIdentity() override {
    if (!controller_.resetIdentityNow()) return Error{"Management", 1, controller_.status()};
    return controller_.identityDescription();
  }

 private:
  ServerController& controller_;
};

// The management commands on the files of a host that is not running (the
// caller holds the instance lock, so none starts meanwhile).
class FilesHost final : public ManagedHost {
 public:
  FilesHost() : secrets_(std::make_shared<FileSecretStore>(FileSecretStore::inConfigDirectory())), store_(secrets_) {}
  std::vector<PairedDevice> devices() override { return store_.allDevices(); }
  void forget(const Fingerprint& fingerprint) override { store_.remove(fingerprint); }
  Result<std::string> resetIdentity() override {
    store_.removeAll();
    (void)secrets_->remove(DeviceIdentity::kKeyItem);
    (void)secrets_->remove(DeviceIdentity::kCertificateItem);
    auto identity = createIdentity(*secrets_, std::chrono::system_clock::now());
    if (!identity) return identity.error();
    return (*identity)->description();
  }

 private:
  std::shared_ptr<FileSecretStore> secrets_;
  PairingStore store_;
};

std::string managementCommand(const HostOptions& options) {
  if (options.listDevices) return "list-devices";
  if (options.forget) return "forget " + *options.forget;
  return "reset-identity";
}

int printReply(const std::string& reply) {
  const auto firstLine = reply.find('\n');
  const std::string verdict = reply.substr(0, firstLine);
  const std::string text = firstLine == std::string::npos ? "" : reply.substr(firstLine + 1);
  if (verdict == "ok") {
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "corvalin-host: %s", text.empty() ? "the running host gave no answer\n" : text.c_str());
  return 1;
}

// Says once, on the console, when the log file cannot be written: every
// line would otherwise be lost without a word.
void checkLogFile() {
  const auto folder = stateDirectory();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto path = folder / "server.log";
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file) {
    std::fclose(file);
    return;
  }
  std::fprintf(stderr, "corvalin-host: cannot write the log file %s (%s); log lines go to the console only\n",
               path.c_str(), std::strerror(errno));
}

}  // namespace

int runManagement(const HostOptions& options) {
  bool heldByOther = false;
  auto lock = acquireInstanceLock(&heldByOther);
  if (!lock && heldByOther) {
    auto folder = runtimeDirectory();
    auto reply = folder ? sendControlCommand(*folder, managementCommand(options)) : Result<std::string>(folder.error());
    if (!reply) {
      std::fprintf(stderr, "corvalin-host: %s\n", reply.error().text.c_str());
      return 1;
    }
    return printReply(*reply);
  }
  if (!lock) {
    std::fprintf(stderr, "corvalin-host: %s\n", lock.error().text.c_str());
    return 1;
  }
  FilesHost files;
  return printReply(runManagementCommand(files, managementCommand(options)));
}

int runHeadlessHost(const HostOptions& options) {
  bool heldByOther = false;
  auto lock = acquireInstanceLock(&heldByOther);
  if (!lock) {
    std::fprintf(stderr, "corvalin-host: %s\n", lock.error().text.c_str());
    return 1;
  }
  checkLogFile();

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
  auto workspace = std::make_shared<linux_backend::LinuxWorkspace>(windows);
  auto catalog = std::make_shared<AppCatalog>(workspace, kOwnBundleID);
  auto stage = windows ? VirtualStage::create(runtime, windows, std::make_shared<X11VirtualDisplays>(),
                                              [settings] { return settings->sharperWindows(); })
                       : nullptr;
  std::shared_ptr<CaptureSource> capture;
  if (windows) {
    if (auto connected = X11CaptureSource::connect()) {
      capture = *connected;
    } else {
      log("no screen capture: " + connected.error().text + "; nothing can be streamed");
    }
  }
  std::shared_ptr<DisplayPower> power;
  if (auto connected = X11DisplayPower::connect()) power = *connected;
  PlatformSessionEnvironment::Parts sessionParts;
  sessionParts.catalog = catalog;
  sessionParts.windows = windows;
  sessionParts.stage = stage;
  sessionParts.workspace = workspace;
  sessionParts.power = power;
  sessionParts.capture = capture;
  auto sessionEnvironment = std::make_shared<PlatformSessionEnvironment>(sessionParts);

  auto loop = quic::QuicLoop::create();

  std::unique_ptr<Observation> runningWatch;
  ServerEnvironment environment;
  environment.runtime = runtime;
  environment.settings = settings;
  environment.secrets = secrets;
  environment.store = store;
  environment.prompter = TerminalPrompter::create(
      TerminalPrompter::Parts{options.confirm, STDIN_FILENO, stderr, runtime.main, watchInputWithGLib});
  environment.notifier = std::make_shared<TerminalNotifier>(stderr);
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
  environment.screenRecordingGranted = [windows] { return windows && windows->accessibilityGranted(); };
  environment.accessibilityGranted = [windows] { return windows && windows->accessibilityGranted(); };

  GMainLoop* mainLoop = g_main_loop_new(nullptr, FALSE);
  std::shared_ptr<ServerController> controller;
  std::unique_ptr<ControlSocket> control;
  TerminalView view(stdout);
  int status = 0;
  runtime.main->post([&] {
    controller = ServerController::create(std::move(environment));
    controller->onChange = [&] { view.refresh(*controller); };
    view.refresh(*controller);
    if (controller->startProblem()) {
      // Headless, nobody would see a host that runs without listening.
      std::fprintf(stderr, "corvalin-host: %s\n", controller->startProblem()->c_str());
      status = 1;
      g_main_loop_quit(mainLoop);
      return;
    }
    auto socket = ControlSocket::listen((*lock)->folder(), [&controller](const std::string& command) {
      ControllerHost host(*controller);
      return runManagementCommand(host, command);
    });
    if (socket)
      control = std::move(*socket);
    else
      log("management socket not available: " + socket.error().text);
    if (options.pair) controller->openPairing();
  });

  struct Stop {
    std::shared_ptr<ServerController>* controller;
    GMainLoop* loop;
    bool stopping = false;
  } stop{&controller, mainLoop};
  auto onSignal = [](gpointer data) -> gboolean {
    auto* stop = static_cast<Stop*>(data);
    if (stop->stopping || !*stop->controller) {
      g_main_loop_quit(stop->loop);  // a second signal does not wait
      return G_SOURCE_CONTINUE;
    }
    stop->stopping = true;
    log("stopping");
    (*stop->controller)->shutdown(1500ms, [loop = stop->loop] { g_main_loop_quit(loop); });
    return G_SOURCE_CONTINUE;
  };
  const guint interrupt = g_unix_signal_add(SIGINT, onSignal, &stop);
  const guint terminate = g_unix_signal_add(SIGTERM, onSignal, &stop);
  // A closed terminal or a service manager's reload is a request to stop.
  const guint hangUp = g_unix_signal_add(SIGHUP, onSignal, &stop);
  // SIGUSR1 opens a new pairing code, for hosts that run unattended.
  const guint pairAgain = g_unix_signal_add(
      SIGUSR1,
      [](gpointer data) -> gboolean {
        auto* controller = static_cast<std::shared_ptr<ServerController>*>(data);
        if (*controller) (*controller)->openPairing();
        return G_SOURCE_CONTINUE;
      },
      &controller);

  g_main_loop_run(mainLoop);

  g_source_remove(interrupt);
  g_source_remove(terminate);
  g_source_remove(hangUp);
  g_source_remove(pairAgain);
  control.reset();
  runningWatch.reset();
  controller.reset();
  g_main_loop_unref(mainLoop);
  flushLog();
  return status;
}

}  // namespace corvalin
