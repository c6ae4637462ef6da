#pragma once

#include <QDBusMessage>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "platform/prompter.h"
#include "support/dispatch/queue.h"
#include "support/dispatch/scheduler.h"

class QMessageBox;

namespace corvalin::ui {

// The host's questions as dialogs: a warning whose first and default button
// is "Don't Allow", raised above other windows. A question left unanswered
// for `timeout` is declined, so a host nobody watches does not hold a
// device (and its pairing) open forever. Never waits: the dialog stays open
// while the main loop runs, and a withdrawn question closes its dialog
// without an answer. Main queue.
class DialogPrompter final : public Prompter {
 public:
  static constexpr Duration kDefaultTimeout = std::chrono::seconds(120);

  DialogPrompter(QueuePtr main, SchedulerPtr scheduler, Duration timeout = kDefaultTimeout);
  PendingPtr ask(Question question, Answer answer) override;

  // Told when a dialog opens (tests answer it from here).
  std::function<void(QMessageBox&)> onShown;

 private:
  class OpenDialog;
  QueuePtr main_;
  SchedulerPtr scheduler_;
  Duration timeout_;
};

// The org.freedesktop.Notifications Notify call for one notification: from
// "Corvalin Host", with the installed icon and the desktop entry's id as the
// "desktop-entry" hint (so the service groups it with the application).
QDBusMessage notificationCall(const QString& title, const QString& body);

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus); a log line when there
// is none or it fails. Never waits.
class DesktopNotifier final : public Notifier {
 public:
  void notify(const std::string& title, const std::string& body) override;
};

}  // namespace corvalin::ui
