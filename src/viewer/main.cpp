// corvalin-viewer: shows and controls a paired computer's apps in windows.

#include <QApplication>
#include <csignal>
#include <cstdio>

#include "device/device_files.h"
#include "security/file_secret_store.h"
#include "version/build_version.h"
#include "viewer/main_window.h"
#include "viewer/viewer_options.h"

int main(int argc, char** argv) {
  using namespace corvalin;
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto options = viewer::parseViewerOptions(arguments);
  if (!options) {
    std::fprintf(stderr, "corvalin-viewer: %s\n\n%s", options.error().text.c_str(), viewer::kViewerUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(viewer::kViewerUsage, stdout);
    return 0;
  }
  if (options->version) {
    std::printf("corvalin-viewer %s\n", buildVersion());
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("corvalin-viewer");
  QApplication::setDesktopFileName("corvalin-viewer");
  // The same identity and known computers as corvalin-device.
  FileSecretStore secrets(device::deviceFilesDirectory());
  auto identity = device::deviceIdentity(secrets);
  if (!identity) {
    std::fprintf(stderr, "corvalin-viewer: no device identity: %s\n", identity.error().text.c_str());
    return 1;
  }
  viewer::MainWindow window(secrets, *identity, *options);
  window.begin();
  const int status = app.exec();
  return status != 0 ? status : window.status();
}
