#pragma once

#include <filesystem>

#include "security/device_identity.h"
#include "security/secret_store.h"

namespace corvalin::device {

// Where every device program of this user keeps its identity and known
// computers: beside, not inside, the host's own folder, and the same for
// corvalin-device and corvalin-viewer, so a computer paired with one is
// known to the other.
std::filesystem::path deviceFilesDirectory();

// This device's identity, made on first use.
Result<DeviceIdentityPtr> deviceIdentity(SecretStore& secrets);

}  // namespace corvalin::device
