#include "device/device_files.h"

#include "support/paths.h"

namespace corvalin::device {

std::filesystem::path deviceFilesDirectory() {
  return configDirectory().parent_path() / "corvalin-device";
}

Result<DeviceIdentityPtr> deviceIdentity(SecretStore& secrets) {
  if (auto existing = loadIdentity(secrets)) return existing;
  return createIdentity(secrets);
}

}  // namespace corvalin::device
