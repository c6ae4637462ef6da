#include "ui/desktop_prompter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMessageBox>
#include <QPushButton>
#include <QVariantMap>

#include "support/log.h"
#include "ui/ui_texts.h"

namespace corvalin::ui {

DialogPrompter::DialogPrompter(QueuePtr main, SchedulerPtr scheduler, Duration timeout)
    : main_(std::move(main)), scheduler_(std::move(scheduler)), timeout_(timeout) {}

bool DialogPrompter::confirm(const std::string& title, const std::string& message, const std::string& confirmTitle) {
  QMessageBox dialog(QMessageBox::Warning, texts::appName(), QString::fromStdString(title));
  dialog.setInformativeText(QString::fromStdString(message));
  auto* decline = dialog.addButton(texts::dontAllow(), QMessageBox::RejectRole);
  auto* accept = dialog.addButton(QString::fromStdString(confirmTitle), QMessageBox::AcceptRole);
  dialog.setDefaultButton(decline);
  dialog.setEscapeButton(decline);
  // QMessageBox::setWindowModality resets the window flags: modality first.
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);

  auto alive = std::make_shared<QMessageBox*>(&dialog);
  Timer expiry = scheduler_->after(main_, timeout_, [weak = std::weak_ptr<QMessageBox*>(alive)] {
    if (auto dialog = weak.lock()) (*dialog)->done(QMessageBox::Cancel);
  });
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  if (onShown) onShown(dialog);
  dialog.exec();
  expiry.cancel();
  return dialog.clickedButton() == accept;
}

void DesktopNotifier::notify(const std::string& title, const std::string& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const std::string line = "notification: " + title + ": " + body;
  if (!bus.isConnected()) {
    log(line);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call << texts::appName() << 0u << QStringLiteral("corvalin-host") << QString::fromStdString(title)
       << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, line] {
    // No notification service (or it failed): the log still has it.
    if (watcher->isError()) log(line + " (" + watcher->error().message().toStdString() + ")");
    watcher->deleteLater();
  });
}

}  // namespace corvalin::ui
