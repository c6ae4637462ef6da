#include "ui/desktop_prompter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVariantMap>

#include "support/dispatch/queue_check.h"
#include "support/log.h"
#include "ui/brand_mark.h"
#include "ui/ui_texts.h"

namespace corvalin::ui {

DialogPrompter::DialogPrompter(QueuePtr main, SchedulerPtr scheduler, Duration timeout)
    : main_(std::move(main)), scheduler_(std::move(scheduler)), timeout_(timeout) {}

// The answer is delivered through `answer`, which the open question owns:
// once the question is withdrawn (this object destroyed) nothing answers,
// even an answer already on its way to the main queue.
class DialogPrompter::OpenDialog final : public Prompter::Pending {
 public:
  struct Answering {
    Answer answer;
  };

  ~OpenDialog() override {
    expiry.cancel();
    answering.reset();
    if (dialog) {
      dialog->disconnect();
      dialog->hide();
      dialog->deleteLater();
    }
  }

  std::shared_ptr<Answering> answering;
  QPointer<QMessageBox> dialog;
  Timer expiry;
};

Prompter::PendingPtr DialogPrompter::ask(Question question, Answer answer) {
  CORVALIN_DCHECK_ON(main_);
  auto open = std::make_unique<OpenDialog>();
  open->answering = std::make_shared<OpenDialog::Answering>(OpenDialog::Answering{std::move(answer)});

  auto* dialog = new QMessageBox(QMessageBox::Warning, texts::appName(), QString::fromStdString(question.title));
  open->dialog = dialog;
  dialog->setTextFormat(Qt::PlainText);  // names in questions come from devices
  dialog->setInformativeText(QString::fromStdString(question.message));
  auto* decline = dialog->addButton(texts::dontAllow(), QMessageBox::RejectRole);
  auto* accept = dialog->addButton(QString::fromStdString(question.confirmTitle), QMessageBox::AcceptRole);
  dialog->setDefaultButton(decline);
  dialog->setEscapeButton(decline);
  // QMessageBox::setWindowModality resets the window flags: modality first.
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);

  std::weak_ptr<OpenDialog::Answering> weak = open->answering;
  QObject::connect(dialog, &QMessageBox::finished, dialog, [dialog, accept, weak, main = main_] {
    const bool allowed = dialog->clickedButton() == accept;
    dialog->hide();
    // Answers arrive on the main queue, never inside ask() or a Qt signal.
    main->post([weak, allowed] {
      if (auto answering = weak.lock()) {
        auto answer = std::move(answering->answer);
        answering->answer = nullptr;
        if (answer) answer(allowed);
      }
    });
  });
  open->expiry = scheduler_->after(main_, timeout_, [target = QPointer<QMessageBox>(dialog)] {
    if (target && target->isVisible()) target->done(QMessageBox::Cancel);
  });
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  if (onShown) onShown(*dialog);
  return open;
}

QDBusMessage notificationCall(const QString& title, const QString& body) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kAppIconName));
  call << texts::appName() << 0u << QString::fromLatin1(kAppIconName) << title << body << QStringList() << hints << -1;
  return call;
}

void DesktopNotifier::notify(const std::string& title, const std::string& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const std::string line = "notification: " + title + ": " + body;
  if (!bus.isConnected()) {
    log(line);
    return;
  }
  const QDBusMessage call = notificationCall(QString::fromStdString(title), QString::fromStdString(body));
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, line] {
    // No notification service (or it failed): the log still has it.
    if (watcher->isError()) log(line + " (" + watcher->error().message().toStdString() + ")");
    watcher->deleteLater();
  });
}

}  // namespace corvalin::ui
