// corvalin-host: the server.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/desktop_host.h"
#include "app/headless_host.h"
#include "app/host_options.h"
#include "version/build_version.h"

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
