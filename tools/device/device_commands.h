#pragma once

#include <cstdio>
#include <memory>

#include "device_options.h"
#include "security/secret_store.h"

namespace corvalin::device {

// Runs one command of corvalin-device; returns the exit status. Human
// output goes to `out` (nothing with --json, where `out` gets only the
// received messages' JSON), problems to `err`. `secrets` holds this device's
// identity and the computers it paired with.
int runCommand(const DeviceOptions& options, SecretStore& secrets, std::FILE* out, std::FILE* err);

}  // namespace corvalin::device
