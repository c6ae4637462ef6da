#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <set>

#include "platform/input_sink.h"
#include "viewer/delay_estimate.h"
#include "viewer/picture_converter.h"
#include "viewer/stream_status.h"
#include "viewer/viewer_session.h"
#include "viewer/viewport_debouncer.h"

namespace corvalin::viewer {

// The newest picture, converted once on the video queue and taken by the
// window when it paints: no queue of frames, a late paint shows the latest.
class PictureSlot {
 public:
  struct Picture {
    QImage image;
    device::PictureTimes times;
    std::uint64_t number = 0;  // counts up from 1 with each picture put
  };
  // Video queue.
  void put(const DecodedFrame& frame, const device::PictureTimes& times);
  // GUI thread.
  Picture latest() const;
  void setViewer(QWidget* viewer);

 private:
  PictureConverter converter_;  // video queue only
  mutable std::mutex lock_;     // guards what follows
  Picture latest_;
  QPointer<QWidget> viewer_;
  bool updatePending_ = false;
};

// One app's live picture in a window; input in it goes to the app.
// GUI thread only.
class StreamWindow : public QWidget {
 public:
  StreamWindow(ViewerSession& session, std::shared_ptr<PictureSlot> pictures, const std::string& bundleID,
               const std::string& title);
  ~StreamWindow() override;

  void streamStarted(const ServerMessage::StreamStarted& started);
  void streamStopped(const std::optional<std::string>& reason);
  // Called once after the window is closed (the stream was stopped).
  std::function<void()> onClosed;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
  void inputMethodEvent(QInputMethodEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void closeEvent(QCloseEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }  // Tab goes to the app

 private:
  QRectF pictureRect(const QSize& picture) const;
  std::optional<QPointF> fraction(const QPointF& position) const;
  void press(QMouseEvent* event);
  void releaseEverything();
  void scheduleViewport();
  void updateStatus();

  ViewerSession& session_;
  std::shared_ptr<PictureSlot> pictures_;
  std::string bundleID_;
  QSize shownSize_;  // the size of the last picture painted
  bool sized_ = false;
  bool streaming_ = false;
  bool closed_ = false;
  bool statusShown_ = false;
  std::string message_;  // over the picture when the stream ended
  std::string status_;
  ViewportDebouncer debouncer_;
  QTimer viewportTimer_;
  QTimer statusTimer_;
  ClickCounter clicks_;
  std::int64_t clickCount_ = 1;
  std::set<VirtualKeyCode> keysDown_;
  std::set<std::uint32_t> scanCodesSent_;
  std::optional<MouseButton> buttonDown_;
  QPointF lastFraction_{0.5, 0.5};
  device::VideoReceiver::Stats lastStats_{};
  std::int64_t lastStatsNanos_ = 0;
  DelayEstimate delay_;
  std::uint64_t lastDrawn_ = 0;  // the number of the last picture drawn
};

}  // namespace corvalin::viewer
