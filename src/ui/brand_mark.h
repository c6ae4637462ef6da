#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

class QPainter;

namespace corvalin::ui {

// Brand colours (sRGB, opaque).
inline const QColor kBrandNavy{14, 15, 26};
inline const QColor kBrandTeal{61, 220, 203};
inline const QColor kBrandPurple{123, 97, 255};
inline const QColor kBrandWhite{244, 245, 250};
// The accent on light backgrounds; on dark ones the accent is the brand teal.
inline const QColor kAccentTealLight{11, 125, 114};

struct BrandMarkStyle {
  std::optional<QColor> background;  // the rounded square behind the mark
  bool showsMirrorLine = false;      // the dashed line between the panes
};

// The logo: a tall filled pane beside a smaller outlined one. Drawn from the
// top-left corner of `width` × `height` with the unit u = min(width, height)
// / 120; it does not centre itself.
void paintBrandMark(QPainter& painter, double width, double height, const BrandMarkStyle& style);

// The same drawing into a transparent square image of `side` pixels.
QImage renderBrandMark(int side, const BrandMarkStyle& style);

// The same drawing as an SVG document of 120 × 120 user units.
QString brandMarkSvg(const BrandMarkStyle& style);

// The tray icon: two panes in `ink`, the right one filled while sharing and
// outlined otherwise.
void paintTrayIcon(QPainter& painter, double side, bool sharing, const QColor& ink);
QIcon trayIcon(bool sharing, const QColor& ink);

// The application's icon id, as installed (hicolor) and named by the
// desktop entry.
inline constexpr const char* kAppIconName = "app.corvalin.Host";

// The installed icon from the theme, else the mark drawn here (a build run
// from its tree has no installed icon).
QIcon appIcon();

// The mark as a widget, kept square inside the space it gets.
class BrandMarkWidget final : public QWidget {
 public:
  explicit BrandMarkWidget(BrandMarkStyle style, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BrandMarkStyle style_;
};

}  // namespace corvalin::ui
