#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "server/pairing_window.h"
#include "support/dispatch/queue.h"
#include "support/dispatch/scheduler.h"

class QClipboard;
class QLabel;
class QPushButton;

namespace corvalin::ui {

// The link as a QR code (correction level M), one pixel per module with a
// four-module quiet zone; none when it cannot be made.
std::optional<QImage> makeQRImage(const QString& text);

// Puts a secret on the clipboard: the text plus the hint clipboard managers
// and password managers honour (x-kde-passwordManagerHint = secret), and
// clears it 120 s later only if nothing was copied since. Each copy keeps its
// own check. Main queue; the clearing outlives any view that asked for it.
class SecretClipboard {
 public:
  static constexpr Duration kLifetime = std::chrono::seconds(120);

  SecretClipboard(QClipboard* clipboard, QueuePtr main, SchedulerPtr scheduler);
  ~SecretClipboard();

  void copy(const QString& text);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The open pairing code: QR code, countdown "Valid for {n} s · works once"
// redrawn every second while shown, "Copy Link" (which says "Link Copied"
// for two seconds once it did) and "Cancel". Main queue.
class PairingCodeView final : public QWidget {
 public:
  static constexpr Duration kCopiedShown = std::chrono::seconds(2);

  PairingCodeView(QueuePtr main, SchedulerPtr scheduler, QWidget* parent = nullptr);
  ~PairingCodeView() override;

  void setWindow(const PairingWindow& window);
  QString link() const { return link_; }
  QString countdownText() const;
  bool hasQRImage() const;

  std::function<void(const QString& link)> onCopy;
  std::function<void()> onCancel;

  // Redraws the countdown from the scheduler's clock.
  void refreshCountdown();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QueuePtr main_;
  SchedulerPtr scheduler_;
  std::optional<PairingWindow> window_;
  QString link_;
  QLabel* qr_;
  QLabel* countdown_;
  QPushButton* copy_;
  QPushButton* cancel_;
  Timer tick_;
  Timer copied_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvalin::ui
