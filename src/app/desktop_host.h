#pragma once

#include "app/host_options.h"

namespace corvalin {

// Runs the server with its panel (Qt) until the user quits, SIGINT or
// SIGTERM: a tray icon where the desktop has a tray, else the panel as an
// ordinary window. Returns the exit status.
int runDesktopHost(int argc, char** argv, const HostOptions& options);

}  // namespace corvalin
