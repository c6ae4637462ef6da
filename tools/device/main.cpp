// corvalin-device: the reference device client.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "device/device_files.h"
#include "device_commands.h"
#include "device_options.h"
#include "security/file_secret_store.h"
#include "version/build_version.h"

int main(int argc, char** argv) {
  using namespace corvalin;
  // Output into a closed pipe ends with an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto options = device::parseDeviceOptions(arguments);
  if (!options) {
    std::fprintf(stderr, "corvalin-device: %s\n\n%s", options.error().text.c_str(), device::kDeviceUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(device::kDeviceUsage, stdout);
    return 0;
  }
  if (options->version) {
    std::printf("corvalin-device %s\n", buildVersion());
    return 0;
  }
  // The device's own files live beside, not inside, the host's.
  FileSecretStore secrets(device::deviceFilesDirectory());
  return device::runCommand(*options, secrets, stdout, stderr);
}
