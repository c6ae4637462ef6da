#include "viewer/stream_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QStyleHints>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "viewer/key_positions.h"

namespace corvalin::viewer {

namespace {

// One wheel notch moves the app as far as one click of the host's wheel.
constexpr double kPixelsPerNotch = 15;

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint8_t modifierFlags(Qt::KeyboardModifiers modifiers) {
  std::uint8_t flags = 0;
  // Control acts as Command: the host presses Control for it, so shortcuts
  // are the ones this keyboard's person expects.
  if (modifiers & Qt::ControlModifier) flags |= KeyModifiers::command;
  if (modifiers & Qt::ShiftModifier) flags |= KeyModifiers::shift;
  if (modifiers & Qt::AltModifier) flags |= KeyModifiers::option;
  return flags;
}

bool printable(const QString& text) {
  if (text.isEmpty()) return false;
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

}  // namespace

void PictureSlot::put(const DecodedFrame& frame, const device::PictureTimes& times) {
  QImage image = converter_.convert(frame);
  if (image.isNull()) return;
  QPointer<QWidget> viewer;
  {
    std::lock_guard lock(lock_);
    latest_ = Picture{std::move(image), times, latest_.number + 1};
    if (updatePending_ || !viewer_) return;
    updatePending_ = true;
    viewer = viewer_;
  }
  QMetaObject::invokeMethod(
      viewer.data(),
      [this, viewer] {
        {
          std::lock_guard lock(lock_);
          updatePending_ = false;
        }
        // Painted in this pass, not in a later one: a new picture is all
        // this window waits for.
        if (viewer) viewer->repaint();
      },
      Qt::QueuedConnection);
}

PictureSlot::Picture PictureSlot::latest() const {
  std::lock_guard lock(lock_);
  return latest_;
}

void PictureSlot::setViewer(QWidget* viewer) {
  std::lock_guard lock(lock_);
  viewer_ = viewer;
  updatePending_ = false;
  if (!viewer) latest_.image = QImage();
}

StreamWindow::StreamWindow(ViewerSession& session, std::shared_ptr<PictureSlot> pictures, const std::string& bundleID,
                           const std::string& title)
    : session_(session),
      pictures_(std::move(pictures)),
      bundleID_(bundleID),
      clicks_(QGuiApplication::styleHints()->mouseDoubleClickInterval(), 4) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setWindowTitle(QString::fromStdString(title));
  resize(640, 400);
  viewportTimer_.setSingleShot(true);
  QObject::connect(&viewportTimer_, &QTimer::timeout, this, [this] { scheduleViewport(); });
  statusTimer_.setInterval(1000);
  QObject::connect(&statusTimer_, &QTimer::timeout, this, [this] { updateStatus(); });
  statusTimer_.start();
  pictures_->setViewer(this);
  session_.send(ClientMessage{ClientMessage::Open{bundleID, std::nullopt}});
}

StreamWindow::~StreamWindow() {
  pictures_->setViewer(nullptr);
}

void StreamWindow::streamStarted(const ServerMessage::StreamStarted& started) {
  if (closed_) return;
  streaming_ = true;
  message_.clear();
  setWindowTitle(QString::fromStdString(started.title));
  update();
}

void StreamWindow::streamStopped(const std::optional<std::string>& reason) {
  if (closed_) return;
  streaming_ = false;
  releaseEverything();
  message_ = stoppedText(reason);
  update();
}

QRectF StreamWindow::pictureRect(const QSize& picture) const {
  if (picture.isEmpty()) return QRectF(rect());
  const double ratio = devicePixelRatioF();
  const QSizeF natural(picture.width() / ratio, picture.height() / ratio);
  QSizeF shown = natural;
  if (shown.width() > width() || shown.height() > height()) shown = natural.scaled(size(), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

std::optional<QPointF> StreamWindow::fraction(const QPointF& position) const {
  const QRectF area = pictureRect(shownSize_);
  if (shownSize_.isEmpty() || area.isEmpty()) return std::nullopt;
  return QPointF(std::clamp((position.x() - area.left()) / area.width(), 0.0, 1.0),
                 std::clamp((position.y() - area.top()) / area.height(), 0.0, 1.0));
}

void StreamWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const PictureSlot::Picture picture = pictures_->latest();
  const QImage& image = picture.image;
  if (!image.isNull() && !sized_ && !isFullScreen()) {
    // The first picture sets the window to the app's own size (within the screen).
    sized_ = true;
    QSize wanted = image.size() / devicePixelRatioF();
    if (screen()) wanted = wanted.boundedTo(screen()->availableSize());
    if (wanted != size()) {
      debouncer_.sent(Viewport{static_cast<double>(wanted.width()), static_cast<double>(wanted.height())});
      resize(wanted);
    }
  }
  shownSize_ = image.size();
  const QRectF area = pictureRect(image.size());
  // Black around the picture only: under it, every pixel is drawn anyway.
  // (Whole pixels only: a picture scaled to a fractional edge half-covers one.)
  const QRect covered(
      QPoint(static_cast<int>(std::ceil(area.left())), static_cast<int>(std::ceil(area.top()))),
      QPoint(static_cast<int>(std::floor(area.right())) - 1, static_cast<int>(std::floor(area.bottom())) - 1));
  const QRegion margins = image.isNull() ? QRegion(rect()) : QRegion(rect()).subtracted(QRegion(covered));
  for (const QRect& margin : margins) painter.fillRect(margin, Qt::black);
  if (!image.isNull()) {
    if (std::abs(area.width() * devicePixelRatioF() - image.width()) < 0.5) {
      painter.drawImage(area.topLeft(), image);
    } else {
      painter.drawImage(area, image);
    }
    if (picture.number != lastDrawn_) {
      lastDrawn_ = picture.number;
      delay_.drawn(picture.times.firstDatagramNanos, device::monotonicNanos());
    }
  }
  QStringList lines;
  if (!message_.empty())
    lines << QString::fromStdString(message_);
  else if (image.isNull())
    lines << QStringLiteral("Opening…");
  if (statusShown_ && !status_.empty()) lines << QString::fromStdString(status_);
  if (!lines.isEmpty()) {
    const QString text = lines.join('\n');
    QRect box = painter.fontMetrics().boundingRect(QRect(0, 0, width() - 20, height()), Qt::TextWordWrap, text);
    box.moveBottomLeft(QPoint(10, height() - 10));
    painter.fillRect(box.adjusted(-6, -4, 6, 4), QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::TextWordWrap, text);
  }
}

void StreamWindow::resizeEvent(QResizeEvent*) {
  // Until the first picture sized the window, the app keeps its own size:
  // the window system's first sizes are not the person's choice.
  if (!sized_) return;
  debouncer_.resized(Viewport{static_cast<double>(width()), static_cast<double>(height())},
                     ViewportDebouncer::Clock::now());
  scheduleViewport();
}

void StreamWindow::scheduleViewport() {
  if (closed_) return;
  const auto now = ViewportDebouncer::Clock::now();
  if (auto size = debouncer_.take(now)) {
    session_.send(ClientMessage{ClientMessage::Viewport{*size}});
  }
  if (auto due = debouncer_.deadline()) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - now).count();
    viewportTimer_.start(static_cast<int>(std::max<std::int64_t>(wait, 1)));
  }
}

void StreamWindow::press(QMouseEvent* event) {
  const MouseButton button = event->button() == Qt::RightButton ? MouseButton::right : MouseButton::left;
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
  const auto at = fraction(event->position());
  if (!at) return;
  clickCount_ = clicks_.press(button == MouseButton::right ? 1 : 0, static_cast<int>(event->position().x()),
                              static_cast<int>(event->position().y()), nowMillis());
  buttonDown_ = button;
  lastFraction_ = *at;
  session_.send(ClientMessage{ClientMessage::Mouse{MouseAction::down, button, at->x(), at->y(), clickCount_}});
}

void StreamWindow::mousePressEvent(QMouseEvent* event) {
  press(event);
}

void StreamWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  press(event);
}

void StreamWindow::mouseMoveEvent(QMouseEvent* event) {
  const auto at = fraction(event->position());
  if (!at || *at == lastFraction_) return;
  lastFraction_ = *at;
  if (buttonDown_) {
    session_.send(ClientMessage{ClientMessage::Mouse{MouseAction::drag, *buttonDown_, at->x(), at->y(), clickCount_}});
  } else {
    session_.send(ClientMessage{ClientMessage::Mouse{MouseAction::move, MouseButton::left, at->x(), at->y(), 0}});
  }
}

void StreamWindow::mouseReleaseEvent(QMouseEvent* event) {
  const MouseButton button = event->button() == Qt::RightButton ? MouseButton::right : MouseButton::left;
  if (!buttonDown_ || *buttonDown_ != button) return;
  const auto at = fraction(event->position()).value_or(lastFraction_);
  buttonDown_.reset();
  session_.send(ClientMessage{ClientMessage::Mouse{MouseAction::up, button, at.x(), at.y(), clickCount_}});
}

void StreamWindow::wheelEvent(QWheelEvent* event) {
  const auto at = fraction(event->position());
  const QRectF area = pictureRect(shownSize_);
  if (!at || area.isEmpty()) return;
  double dx = 0, dy = 0;
  if (!event->pixelDelta().isNull()) {
    // Touchpads: the content follows the fingers on the picture as shown.
    dx = event->pixelDelta().x() / area.width();
    dy = event->pixelDelta().y() / area.height();
  } else {
    const double ratio = devicePixelRatioF();
    dx = event->angleDelta().x() / 120.0 * kPixelsPerNotch / (shownSize_.width() / ratio);
    dy = event->angleDelta().y() / 120.0 * kPixelsPerNotch / (shownSize_.height() / ratio);
  }
  if (dx == 0 && dy == 0) return;
  session_.send(ClientMessage{ClientMessage::Scroll{at->x(), at->y(), dx, dy}});
}

void StreamWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F11 && !(event->modifiers() & ~Qt::KeypadModifier)) {
    if (!event->isAutoRepeat()) isFullScreen() ? showNormal() : showFullScreen();
    return;
  }
  if (event->key() == Qt::Key_F11 && event->modifiers() == Qt::ShiftModifier) {
    if (!event->isAutoRepeat()) {
      statusShown_ = !statusShown_;
      update();
    }
    return;
  }
  const std::uint32_t scanCode = event->nativeScanCode();
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!command && printable(event->text())) {
    // Typed characters as this keyboard's layout makes them.
    session_.send(ClientMessage{ClientMessage::Text{event->text().toStdString()}});
    return;
  }
  if (isModifierScanCode(scanCode)) return;  // carried by each key's flags
  const auto key = deviceKeyForScanCode(scanCode);
  if (!key) return;
  keysDown_.insert(*key);
  scanCodesSent_.insert(scanCode);
  session_.send(ClientMessage{ClientMessage::Key{*key, true, KeyModifiers{modifierFlags(event->modifiers())}}});
}

void StreamWindow::keyReleaseEvent(QKeyEvent* event) {
  if (event->isAutoRepeat()) return;
  const std::uint32_t scanCode = event->nativeScanCode();
  if (!scanCodesSent_.erase(scanCode)) return;
  const auto key = deviceKeyForScanCode(scanCode);
  if (!key) return;
  keysDown_.erase(*key);
  session_.send(ClientMessage{ClientMessage::Key{*key, false, KeyModifiers{modifierFlags(event->modifiers())}}});
}

void StreamWindow::inputMethodEvent(QInputMethodEvent* event) {
  // Composed text (dead keys, input methods) arrives whole, when committed.
  if (!event->commitString().isEmpty()) {
    session_.send(ClientMessage{ClientMessage::Text{event->commitString().toStdString()}});
  }
  event->accept();
}

void StreamWindow::focusOutEvent(QFocusEvent*) {
  releaseEverything();
}

void StreamWindow::releaseEverything() {
  if (closed_) return;
  for (const auto key : keysDown_) session_.send(ClientMessage{ClientMessage::Key{key, false, KeyModifiers{}}});
  keysDown_.clear();
  scanCodesSent_.clear();
  if (buttonDown_) {
    session_.send(ClientMessage{
        ClientMessage::Mouse{MouseAction::up, *buttonDown_, lastFraction_.x(), lastFraction_.y(), clickCount_}});
    buttonDown_.reset();
  }
}

void StreamWindow::closeEvent(QCloseEvent*) {
  if (closed_) return;
  releaseEverything();
  // The session may go before this window's deferred deletion: nothing
  // here touches it after this.
  closed_ = true;
  viewportTimer_.stop();
  statusTimer_.stop();
  session_.send(ClientMessage{ClientMessage::StopStream{}});
  pictures_->setViewer(nullptr);
  if (onClosed) onClosed();
}

void StreamWindow::updateStatus() {
  if (closed_) return;
  const auto stats = session_.videoStats();
  const std::int64_t now = device::monotonicNanos();
  StreamFigures figures;
  if (lastStatsNanos_ != 0 && now > lastStatsNanos_) {
    const double seconds = (now - lastStatsNanos_) / 1e9;
    figures.fps = (stats.decoded - lastStats_.decoded) / seconds;
    figures.kbps = (stats.bytes - lastStats_.bytes) * 8 / seconds / 1000;
  }
  figures.lost = stats.lost;
  figures.delayMillis = delay_.takeMillis(session_.smoothedRoundTrip());
  figures.decoder = stats.decoder;
  if (stats.decoder != lastStats_.decoder)
    std::fprintf(stderr, "corvalin-viewer: decoding %s\n", stats.decoder.c_str());
  lastStats_ = stats;
  lastStatsNanos_ = now;
  status_ = statusText(figures);
  if (statusShown_) update();
}

}  // namespace corvalin::viewer
