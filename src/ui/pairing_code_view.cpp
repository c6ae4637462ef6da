#include "ui/pairing_code_view.h"

#include <qrencode.h>

#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "security/pairing_invite.h"
#include "ui/panel_logic.h"
#include "ui/ui_texts.h"

namespace corvalin::ui {

std::optional<QImage> makeQRImage(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return std::nullopt;
  constexpr int kQuiet = 4;
  const int modules = code->width;
  QImage image(modules + 2 * kQuiet, modules + 2 * kQuiet, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if (code->data[y * modules + x] & 1) image.setPixel(x + kQuiet, y + kQuiet, qRgb(0, 0, 0));
    }
  }
  return image;
}

// ---- SecretClipboard --------------------------------------------------------

struct SecretClipboard::State {
  QClipboard* clipboard;
  QueuePtr main;
  SchedulerPtr scheduler;
  // Counts every change of the clipboard, ours included (the
  // platform-neutral form of a pasteboard's change count).
  std::uint64_t changes = 0;
  std::vector<Timer> clearings;
  QMetaObject::Connection watch;
};

SecretClipboard::SecretClipboard(QClipboard* clipboard, QueuePtr main, SchedulerPtr scheduler)
    : state_(std::make_shared<State>()) {
  state_->clipboard = clipboard;
  state_->main = std::move(main);
  state_->scheduler = std::move(scheduler);
  std::weak_ptr<State> weak = state_;
  state_->watch = QObject::connect(clipboard, &QClipboard::dataChanged, [weak] {
    if (auto state = weak.lock()) ++state->changes;
  });
}

SecretClipboard::~SecretClipboard() {
  QObject::disconnect(state_->watch);
}

void SecretClipboard::copy(const QString& text) {
  auto* data = new QMimeData;
  data->setText(text);
  data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
  const std::uint64_t before = state_->changes;
  state_->clipboard->setMimeData(data, QClipboard::Clipboard);
  // A platform that does not report our own change still counts as one.
  if (state_->changes == before) ++state_->changes;
  const std::uint64_t noted = state_->changes;
  std::erase_if(state_->clearings, [](const Timer& timer) { return !timer.isScheduled(); });
  std::weak_ptr<State> weak = state_;
  state_->clearings.push_back(state_->scheduler->after(state_->main, kLifetime, [weak, noted] {
    auto state = weak.lock();
    if (!state || state->changes != noted) return;
    state->clipboard->clear(QClipboard::Clipboard);
  }));
}

// ---- PairingCodeView --------------------------------------------------------

PairingCodeView::PairingCodeView(QueuePtr main, SchedulerPtr scheduler, QWidget* parent)
    : QWidget(parent), main_(std::move(main)), scheduler_(std::move(scheduler)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(12);

  qr_ = new QLabel;
  qr_->setFixedSize(kQRSide, kQRSide);
  qr_->setAccessibleName(texts::pairingCodeLabel());
  column->addWidget(qr_, 0, Qt::AlignHCenter);

  countdown_ = new QLabel;
  countdown_->setAlignment(Qt::AlignHCenter);
  countdown_->setForegroundRole(QPalette::PlaceholderText);
  countdown_->setObjectName(QStringLiteral("countdown"));
  // Monospaced digits: the line keeps its width while it counts down.
  QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  digits.setStyleHint(QFont::Monospace);
  digits.setFixedPitch(true);
  digits.setPointSizeF(countdown_->font().pointSizeF());
  countdown_->setFont(digits);
  column->addWidget(countdown_, 0, Qt::AlignHCenter);

  auto* buttons = new QHBoxLayout;
  copy_ = new QPushButton(texts::copyLink());
  copy_->setToolTip(texts::copyLinkHelp());
  cancel_ = new QPushButton(texts::cancel());
  buttons->addStretch();
  buttons->addWidget(copy_);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  column->addLayout(buttons);

  connect(copy_, &QPushButton::clicked, this, [this] {
    if (onCopy) onCopy(link_);
    // Said on the button for a moment: copying shows nothing else.
    copy_->setText(texts::linkCopied());
    std::weak_ptr<bool> alive = alive_;
    copied_ = scheduler_->after(main_, kCopiedShown, [this, alive] {
      if (alive.lock()) copy_->setText(texts::copyLink());
    });
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (onCancel) onCancel();
  });
}

PairingCodeView::~PairingCodeView() = default;

void PairingCodeView::setWindow(const PairingWindow& window) {
  const QString link = QString::fromStdString(linkURL(window.invite));
  window_ = window;
  if (link != link_) {
    link_ = link;
    if (auto image = makeQRImage(link_)) {
      // Scaled without smoothing so the modules stay sharp.
      qr_->setPixmap(
          QPixmap::fromImage(image->scaled(kQRSide, kQRSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
      qr_->show();
    } else {
      qr_->clear();
      qr_->hide();
    }
  }
  refreshCountdown();
}

bool PairingCodeView::hasQRImage() const {
  return !qr_->isHidden() && !qr_->pixmap().isNull();
}

QString PairingCodeView::countdownText() const {
  return countdown_->text();
}

void PairingCodeView::refreshCountdown() {
  if (!window_) return;
  countdown_->setText(texts::validFor(countdownSeconds(window_->expires, scheduler_->now())));
}

void PairingCodeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refreshCountdown();
  std::weak_ptr<bool> alive = alive_;
  tick_ = scheduler_->every(main_, std::chrono::seconds(1), [this, alive] {
    if (alive.lock()) refreshCountdown();
  });
}

void PairingCodeView::hideEvent(QHideEvent* event) {
  tick_.cancel();
  copied_.cancel();
  copy_->setText(texts::copyLink());
  QWidget::hideEvent(event);
}

}  // namespace corvalin::ui
