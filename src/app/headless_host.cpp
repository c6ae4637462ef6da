#include "app/headless_host.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/terminal_prompter.h"
#include "app/terminal_qr.h"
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
#include "support/dispatch/main_queue.h"
#include "support/log.h"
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
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  std::string status_;
  std::string link_;
};

}  // namespace

int runHeadlessHost(const HostOptions& options) {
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
  auto sessionEnvironment = std::make_shared<PlatformSessionEnvironment>(
      PlatformSessionEnvironment::Parts{catalog, windows, stage});

  auto loop = quic::QuicLoop::create();
  const ConfirmPolicy policy = options.confirm.value_or(isatty(STDIN_FILENO) ? ConfirmPolicy::ask : ConfirmPolicy::deny);

  std::unique_ptr<Observation> runningWatch;
  ServerEnvironment environment;
  environment.runtime = runtime;
  environment.settings = settings;
  environment.secrets = secrets;
  environment.store = store;
  environment.prompter = std::make_shared<TerminalPrompter>(policy, stdin, stderr);
  environment.notifier = std::make_shared<TerminalNotifier>(stderr);
  environment.bindAddress = options.listenAddress;
  environment.port = options.port;
  environment.makeListener = [loop](const ListenerRequest& request) -> Result<ListenerPtr> {
    quic::QuicServerConfig config;
    config.bindAddress = request.bindAddress;
    config.port = request.port;
    config.identity = quic::TlsIdentity{request.identity->certificateDer(), request.identity->privateKeyDer(), {}};
    config.verifyPeer = request.verifyPeer;
    config.onPeerRefused = request.onPeerRefused;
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
  environment.localAddresses = [] { return localAddressesWithIPv6(); };
  environment.screenRecordingGranted = [windows] { return windows && windows->accessibilityGranted(); };
  environment.accessibilityGranted = [windows] { return windows && windows->accessibilityGranted(); };

  GMainLoop* mainLoop = g_main_loop_new(nullptr, FALSE);
  std::shared_ptr<ServerController> controller;
  TerminalView view(stdout);
  runtime.main->post([&] {
    controller = ServerController::create(std::move(environment));
    controller->onChange = [&] { view.refresh(*controller); };
    view.refresh(*controller);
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
  g_source_remove(pairAgain);
  runningWatch.reset();
  controller.reset();
  g_main_loop_unref(mainLoop);
  flushLog();
  return 0;
}

}  // namespace corvalin
