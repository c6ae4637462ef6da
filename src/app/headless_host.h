#pragma once

#include "app/host_options.h"

namespace corvalin {

// Runs the server without a panel until SIGINT or SIGTERM: real backends,
// status and pairing codes on the terminal. Returns the exit status.
int runHeadlessHost(const HostOptions& options);

// --list-devices, --forget, --reset-identity: asks the running host, or
// works on the files under the instance lock when none runs.
int runManagement(const HostOptions& options);

}  // namespace corvalin
