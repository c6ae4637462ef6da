// corvalin-host: the server.

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/desktop_host.h"
#include "app/headless_host.h"
#include "app/host_options.h"
#include "version/build_version.h"

namespace {

// Without a session bus address, D-Bus clients (Qt's, GLib's) start a bus of
// their own through dbus-launch, and that daemon outlives the host. The host
// uses the session bus only for notifications and the screen saver: the
// user's bus when there is one, else none.
void avoidBusAutolaunch() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    const std::string bus = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
      return;
    }
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvalin;
  // A console whose reader went away (a closed pipe, a restarting log
  // collector) must never kill the host; sockets report errors as values.
  std::signal(SIGPIPE, SIG_IGN);
  // Never stopped by its terminal: a background host that touched it gets
  // an error instead, and then treats the terminal as absent.
  std::signal(SIGTTIN, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);
  auto options = parseHostOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "corvalin-host: %s\n\n%s", options.error().text.c_str(), kHostUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(kHostUsage, stdout);
    return 0;
  }
  if (options->version) {
    std::printf("corvalin-host %s\n", buildVersion());
    return 0;
  }
  if (options->isManagement()) return runManagement(*options);
  avoidBusAutolaunch();
  if (!options->headless) {
    auto set = [](const char* name) {
      const char* value = std::getenv(name);
      return value && *value;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return runDesktopHost(argc, argv, *options);
    std::fprintf(stderr, "corvalin-host: no display for the panel; running headless\n");
  }
  return runHeadlessHost(*options);
}
