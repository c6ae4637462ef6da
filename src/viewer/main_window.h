#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>
#include <memory>
#include <set>
#include <thread>

#include "device/known_hosts.h"
#include "platform/service_browser.h"
#include "security/file_secret_store.h"
#include "support/dispatch/runtime.h"
#include "viewer/nearby_computers.h"
#include "viewer/stream_window.h"
#include "viewer/viewer_options.h"
#include "viewer/viewer_session.h"

namespace corvalin::viewer {

// The viewer's main window: the known computers, then one computer's apps
// and displays. GUI thread only.
class MainWindow : public QWidget {
 public:
  MainWindow(SecretStore& secrets, DeviceIdentityPtr identity, ViewerOptions options);
  ~MainWindow() override;

  // Acts on the command line: pairs, or goes to a computer (and an app).
  // False when there is nothing to show (an error was reported).
  void begin();
  // Exit status for a run that went straight to a stream.
  int status() const { return status_; }

 private:
  void showComputers();
  void listComputers();
  void connectTo(const device::KnownHost& host, std::optional<std::string> address);
  void pair(const PairingInvite& invite);
  void askForLink();
  void forgetSelected();
  void showApps();
  void open(const std::string& bundleID, const std::string& title);
  void say(const QString& text);
  void fail(const QString& text);
  std::string deviceName() const;

  SecretStore& secrets_;
  DeviceIdentityPtr identity_;
  ViewerOptions options_;
  int status_ = 0;
  bool direct_ = false;  // --open: only the stream window shows

  QStackedWidget* pages_ = nullptr;
  QListWidget* computers_ = nullptr;
  QListWidget* apps_ = nullptr;
  QLabel* appsTitle_ = nullptr;
  QLabel* status_line_ = nullptr;

  std::vector<device::KnownHost> known_;
  // Computers that announce themselves on this network (by name).
  Runtime runtime_ = makeSystemRuntime();
  std::unique_ptr<NearbyComputers> nearby_;  // main queue
  std::vector<DisplayInfo> displays_;
  std::vector<AppInfo> appList_;
  std::vector<std::string> running_;
  std::shared_ptr<PictureSlot> pictures_ = std::make_shared<PictureSlot>();
  std::unique_ptr<ViewerSession> session_;
  QPointer<StreamWindow> stream_;
  std::unique_ptr<QObject> pairingGuard_;
  std::thread pairing_;
};

}  // namespace corvalin::viewer
