#include "app/headless_host.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/device_management.h"
#include "app/host_backends.h"
#include "app/host_instance.h"
#include "app/host_signals.h"
#include "app/terminal_prompter.h"
#include "app/terminal_qr.h"
#include "platform/linux/glib_handles.h"
#include "security/file_secret_store.h"
#include "server/server_controller.h"
#include "session/text_prefix.h"
#include "support/atomic_file.h"
#include "support/dispatch/main_queue.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/unique_fd.h"

namespace corvalin {

namespace {

// What a person at the console reads: the status line, the pairing link with
// its QR code, a discovery problem, and who left or started or stopped
// showing an application, each when it changes. (Arrivals are said by the
// notifier; the detail is in the log file, or here too with --verbose.)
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
    if (controller.bonjourProblem() != nearbyProblem_) {
      nearbyProblem_ = controller.bonjourProblem();
      if (nearbyProblem_) std::fprintf(out_, "%s\n", nearbyProblem_->c_str());
    }
    sayDeviceChanges(controller.devices());
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  std::string status_;
  std::string link_;
  void sayDeviceChanges(const std::vector<DeviceInfo>& devices) {
    auto shown = [](const std::string& text) { return withoutControlCharacters(text); };
    for (const auto& before : devices_) {
      if (std::none_of(devices.begin(), devices.end(), [&](const DeviceInfo& d) { return d.id == before.id; })) {
        std::fprintf(out_, "%s disconnected.\n", shown(before.name).c_str());
      }
    }
    for (const auto& now : devices) {
      auto before = std::find_if(devices_.begin(), devices_.end(), [&](const DeviceInfo& d) { return d.id == now.id; });
      const std::optional<std::string> was = before == devices_.end() ? std::nullopt : before->appName;
      if (now.appName == was) continue;
      if (now.appName) {
        std::fprintf(out_, "%s is showing %s.\n", shown(now.name).c_str(), shown(*now.appName).c_str());
      } else if (was) {
        std::fprintf(out_, "%s stopped showing %s.\n", shown(now.name).c_str(), shown(*was).c_str());
      }
    }
    devices_ = devices;
  }

  std::optional<std::string> problem_;
  std::optional<std::string> nearbyProblem_;
  std::vector<DeviceInfo> devices_;
};

// The management commands on the files of a host that is not running (the
// caller holds the instance lock, so none starts meanwhile).
class FilesHost final : public ManagedHost {
 public:
  FilesHost() : secrets_(std::make_shared<FileSecretStore>(FileSecretStore::inConfigDirectory())), store_(secrets_) {}
  std::vector<PairedDevice> devices() override { return store_.allDevices(); }
  void forget(const Fingerprint& fingerprint) override { store_.remove(fingerprint); }
  Result<std::string> resetIdentity() override {
    // The new identity first: a failure leaves the old one and its devices.
    auto identity = corvalin::resetIdentity(*secrets_, std::chrono::system_clock::now());
    if (!identity) return identity.error();
    store_.removeAll();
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
// The folder is made private (0700) as the log itself would make it, so the
// log does not later find it "open to other users".
void checkLogFile() {
  const auto folder = stateDirectory();
  const auto path = folder / "server.log";
  if (auto made = ensurePrivateDirectory(folder); !made) {
    std::fprintf(stderr, "corvalin-host: cannot write the log file %s (%s); log lines go to the console only\n",
                 path.c_str(), made.error().text.c_str());
    return;
  }
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (file) return;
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
  // The console is for people; the detail goes to the log file.
  setLogToConsole(options.verbose);
  bool heldByOther = false;
  auto lock = acquireInstanceLock(&heldByOther);
  if (!lock) {
    std::fprintf(stderr, "corvalin-host: %s\n", lock.error().text.c_str());
    return 1;
  }
  checkLogFile();

  auto backends = makeHostBackends(options);
  const Runtime runtime = backends->runtime;
  ServerEnvironment environment = std::move(backends->environment);
  environment.prompter = TerminalPrompter::create(
      TerminalPrompter::Parts{options.confirm, STDIN_FILENO, stderr, runtime.main, watchInputWithGLib});
  environment.notifier = std::make_shared<TerminalNotifier>(stderr);

  const gobj::MainLoop mainLoop(g_main_loop_new(nullptr, FALSE));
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
      g_main_loop_quit(mainLoop.get());
      return;
    }
    auto socket = ControlSocket::listen((*lock)->folder(), [&controller](const std::string& command) {
      if (command == "pair") {
        controller->openPairing();
        return "ok\n" + std::to_string(controller->port()) + "\n";
      }
      if (command == "show") {
        return "error\nCorvalin Host is already running headless on UDP port " + std::to_string(controller->port()) +
               ": it has no panel.\n";
      }
      ControllerHost host(*controller);
      return runManagementCommand(host, command);
    });
    if (socket)
      control = std::move(*socket);
    else
      notice("--list-devices, --forget and a second start cannot reach this host: " + socket.error().text);
    if (options.pair) controller->openPairing();
  });

  HostStop stop(controller, [loop = mainLoop.get()] { g_main_loop_quit(loop); });
  // A closed terminal or a service manager's reload is a request to stop too.
  auto signals = std::make_unique<HostSignals>([&stop] { stop(); },
                                               [&controller] {
                                                 if (controller) controller->openPairing();
                                               });

  g_main_loop_run(mainLoop.get());

  signals.reset();
  control.reset();
  backends->runningWatch.reset();
  controller.reset();
  flushLog();
  return status;
}

}  // namespace corvalin
