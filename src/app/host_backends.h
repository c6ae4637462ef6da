#pragma once

#include <memory>

#include "app/host_options.h"
#include "platform/window_system.h"
#include "server/server_environment.h"
#include "support/settings.h"

namespace corvalin {

class X11VirtualDisplays;

// What the headless host and the panel host share: this computer's backends
// (X11, Avahi, the QUIC loop, the files) and the server environment built on
// them. The prompter and the notifier are left to the host, which knows how
// it talks to its user. Created and destroyed on the main thread; it must
// outlive the controller made from `environment`.
struct HostBackends {
  Runtime runtime;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<WindowSystem> windows;  // none without an X server
  std::shared_ptr<X11VirtualDisplays> virtualDisplays;
  ServerEnvironment environment;
  std::unique_ptr<Observation> runningWatch;  // set by environment.watchRunningApps
};

std::unique_ptr<HostBackends> makeHostBackends(const HostOptions& options);

}  // namespace corvalin
