#include "ui/brand_mark.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>

namespace corvalin::ui {

namespace {

// The drawing in units (u = shorter side / 120), top-left origin, y down.
struct Pane {
  double x, y, width, height, radius;
};
constexpr double kBackgroundRadius = 27;
constexpr Pane kLeftPane{20, 30, 36, 60, 11};
constexpr Pane kRightPane{67, 33, 30, 54, 9};
constexpr double kRightPaneLine = 6;
constexpr double kMirrorX = 61.5, kMirrorTop = 22, kMirrorBottom = 98, kMirrorLine = 2;
constexpr double kDash = 4, kGap = 5;
constexpr double kMirrorOpacity = 0.35;

QRectF scaled(const Pane& pane, double u) {
  return {pane.x * u, pane.y * u, pane.width * u, pane.height * u};
}

QString svgColour(const QColor& colour) {
  return colour.name(QColor::HexRgb);
}

}  // namespace

void paintBrandMark(QPainter& painter, double width, double height, const BrandMarkStyle& style) {
  const double u = std::min(width, height) / 120.0;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (style.background) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(*style.background);
    painter.drawRoundedRect(QRectF(0, 0, 120 * u, 120 * u), kBackgroundRadius * u, kBackgroundRadius * u);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(kBrandPurple);
  painter.drawRoundedRect(scaled(kLeftPane, u), kLeftPane.radius * u, kLeftPane.radius * u);

  QPen outline(kBrandTeal, kRightPaneLine * u);
  outline.setJoinStyle(Qt::MiterJoin);
  painter.setPen(outline);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(scaled(kRightPane, u), kRightPane.radius * u, kRightPane.radius * u);

  if (style.showsMirrorLine) {
    QColor white = kBrandWhite;
    white.setAlphaF(kMirrorOpacity);
    QPen line(white, kMirrorLine * u);
    line.setCapStyle(Qt::FlatCap);
    line.setJoinStyle(Qt::MiterJoin);
    line.setMiterLimit(10);
    // Qt measures dashes in line widths.
    line.setDashPattern({kDash / kMirrorLine, kGap / kMirrorLine});
    line.setDashOffset(0);
    painter.setPen(line);
    painter.drawLine(QPointF(kMirrorX * u, kMirrorTop * u), QPointF(kMirrorX * u, kMirrorBottom * u));
  }
  painter.restore();
}

QImage renderBrandMark(int side, const BrandMarkStyle& style) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintBrandMark(painter, side, side, style);
  painter.end();
  return image;
}

QString brandMarkSvg(const BrandMarkStyle& style) {
  auto rect = [](const Pane& p, const QString& paint) {
    return QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" %6/>\n")
        .arg(p.x)
        .arg(p.y)
        .arg(p.width)
        .arg(p.height)
        .arg(p.radius)
        .arg(paint);
  };
  QString svg = QStringLiteral(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"120\" viewBox=\"0 0 120 120\">\n"
      "  <title>Corvalin</title>\n");
  if (style.background) {
    svg +=
        rect(Pane{0, 0, 120, 120, kBackgroundRadius}, QStringLiteral("fill=\"%1\"").arg(svgColour(*style.background)));
  }
  svg += rect(kLeftPane, QStringLiteral("fill=\"%1\"").arg(svgColour(kBrandPurple)));
  svg += rect(kRightPane, QStringLiteral("fill=\"none\" stroke=\"%1\" stroke-width=\"%2\" stroke-linejoin=\"miter\"")
                              .arg(svgColour(kBrandTeal))
                              .arg(kRightPaneLine));
  if (style.showsMirrorLine) {
    svg += QStringLiteral(
               "  <line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"%4\" stroke-opacity=\"%5\" "
               "stroke-width=\"%6\" stroke-linecap=\"butt\" stroke-linejoin=\"miter\" stroke-miterlimit=\"10\" "
               "stroke-dasharray=\"%7 %8\" stroke-dashoffset=\"0\"/>\n")
               .arg(kMirrorX)
               .arg(kMirrorTop)
               .arg(kMirrorBottom)
               .arg(svgColour(kBrandWhite))
               .arg(kMirrorOpacity)
               .arg(kMirrorLine)
               .arg(kDash)
               .arg(kGap);
  }
  svg += QStringLiteral("</svg>\n");
  return svg;
}

void paintTrayIcon(QPainter& painter, double side, bool sharing, const QColor& ink) {
  const double u = side / 120.0;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
  painter.drawRoundedRect(QRectF(14 * u, 24 * u, 40 * u, 72 * u), 12 * u, 12 * u);
  const QRectF right(66 * u, 28 * u, 38 * u, 64 * u);
  if (sharing) {
    painter.drawRoundedRect(right, 10 * u, 10 * u);
  } else {
    painter.setPen(QPen(ink, 9 * u));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(right, 10 * u, 10 * u);
  }
  painter.restore();
}

QIcon trayIcon(bool sharing, const QColor& ink) {
  QIcon icon;
  for (int side : {16, 18, 22, 24, 32, 36, 48, 64}) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintTrayIcon(painter, side, sharing, ink);
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

QIcon appIcon() {
  QIcon drawn;
  for (int side : {16, 32, 48, 64, 128, 256}) {
    drawn.addPixmap(QPixmap::fromImage(renderBrandMark(side, BrandMarkStyle{kBrandNavy, true})));
  }
  return QIcon::fromTheme(QString::fromLatin1(kAppIconName), drawn);
}

BrandMarkWidget::BrandMarkWidget(BrandMarkStyle style, QWidget* parent) : QWidget(parent), style_(std::move(style)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(QStringLiteral("Corvalin"));
}

void BrandMarkWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int side = std::min(width(), height());
  paintBrandMark(painter, side, side, style_);
}

}  // namespace corvalin::ui
