#pragma once

#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/dispatch/queue.h"
#include "support/dispatch/scheduler.h"
#include "ui/panel_model.h"

class QCheckBox;
class QClipboard;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QSystemTrayIcon;
class QVBoxLayout;

namespace corvalin::ui {

class PairingCodeView;
class SecretClipboard;

// What the panel takes from its surroundings besides the model.
struct PanelContext {
  QueuePtr main;
  SchedulerPtr scheduler;
  std::function<std::chrono::system_clock::time_point()> wallClock = [] { return std::chrono::system_clock::now(); };
  // Why sharper windows cannot work here (read once per process).
  std::optional<std::string> sharperUnavailableReason;
  bool waylandSession = false;
  // The primary screen's available height; none without a screen.
  std::function<std::optional<int>()> availableScreenHeight;
  QClipboard* clipboard = nullptr;
  // Whether a tray shows the panel's icon now (default: asks Qt).
  std::function<bool()> trayAvailable;
};

// The panel: status, pairing code, paired and connected devices, settings,
// permissions and addresses, with a footer to disconnect everyone or quit.
// It only reads the model's state and calls its actions; its own state is
// the device awaiting a remove confirmation. Closing the window hides it
// while a tray icon can bring it back; without one a hidden panel would
// leave a host nobody sees, so closing quits (asking first while devices
// are connected). Main queue.
class PanelWindow final : public QWidget {
 public:
  PanelWindow(PanelModel& model, PanelContext context);
  ~PanelWindow() override;

  // Rebuilds what changed from the model's state.
  void refresh();

  // Does while hidden what the first show would otherwise do while the user
  // waits: polish, lay out, create the native window, paint once off screen.
  void prepareToShow();

  void showPanel();
  void togglePanel();

  // A tray icon that toggles the panel, when the desktop has a tray.
  void enableTray();
  QSystemTrayIcon* tray() const { return tray_; }

  // The device awaiting "Remove", if any, and its dialog.
  const std::optional<PairedDevice>& confirmUnpair() const { return confirmUnpair_; }
  QMessageBox* removeDialog() const { return removeDialog_; }
  // The question before quitting from the window's close, while open.
  QMessageBox* quitDialog() const { return quitDialog_; }
  PairingCodeView* pairingCodeView() const { return pairingView_; }
  int formHeight() const;

  // Every text a person can see in the panel (labels and buttons).
  QStringList visibleTexts() const;

  // Told after every refresh.
  std::function<void()> onRefreshed;
  // "Quit Corvalin Host".
  std::function<void()> onQuit;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Section;
  Section addSection(const QString& header, const QString& footer);
  void buildStatusBlock(QVBoxLayout* rows);
  void rebuildPaired(const PanelState& state);
  void rebuildConnected(const PanelState& state);
  void rebuildAddresses(const PanelState& state);
  void rebuildPermissions(const PanelState& state);
  void updatePairing(const PanelState& state);
  void askRemove(const PairedDevice& device);
  void askQuit();
  void updateTray(bool sharing);
  void applyPalette();

  PanelModel& model_;
  PanelContext context_;
  std::unique_ptr<SecretClipboard> clipboard_;
  std::optional<PanelState> shown_;
  std::optional<PairedDevice> confirmUnpair_;

  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* form_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* statusName_ = nullptr;
  QLabel* startFailure_ = nullptr;
  QLabel* bonjourProblem_ = nullptr;
  QLabel* pairingProblem_ = nullptr;
  QLabel* settingsProblem_ = nullptr;
  QLabel* identity_ = nullptr;
  QWidget* pairingRows_ = nullptr;
  QPushButton* pairButton_ = nullptr;
  PairingCodeView* pairingView_ = nullptr;
  QWidget* pairedRows_ = nullptr;
  QWidget* connectedRows_ = nullptr;
  QWidget* permissionRows_ = nullptr;
  QWidget* addressRows_ = nullptr;
  QLabel* addressesHeader_ = nullptr;
  QLabel* addressesFooter_ = nullptr;
  QCheckBox* advertise_ = nullptr;
  QCheckBox* ask_ = nullptr;
  QCheckBox* publicNetworks_ = nullptr;
  QCheckBox* sharper_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* disconnectAll_ = nullptr;
  QMessageBox* removeDialog_ = nullptr;
  QMessageBox* quitDialog_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  std::optional<bool> traySharing_;
};

}  // namespace corvalin::ui
