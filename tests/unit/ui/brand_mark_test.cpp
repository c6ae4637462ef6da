// The brand mark and the tray icon, rendered and read back pixel by pixel.

#include "ui/brand_mark.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "qt_test_app.h"

namespace corvalin::ui {
namespace {

QColor at(const QImage& image, int x, int y) {
  return image.pixelColor(x, y);
}

void expectColour(const QColor& actual, const QColor& expected, int tolerance = 2) {
  EXPECT_NEAR(actual.red(), expected.red(), tolerance);
  EXPECT_NEAR(actual.green(), expected.green(), tolerance);
  EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
  EXPECT_NEAR(actual.alpha(), expected.alpha(), tolerance);
}

// The white line at 0.35 opacity over navy.
QColor lineOverNavy() {
  auto blend = [](int line, int under) { return static_cast<int>(line * 0.35 + under * 0.65 + 0.5); };
  return QColor(blend(kBrandWhite.red(), kBrandNavy.red()), blend(kBrandWhite.green(), kBrandNavy.green()),
                blend(kBrandWhite.blue(), kBrandNavy.blue()));
}

TEST(BrandMark, PanesBackgroundAndDashesAreWhereTheDrawingPutsThem) {
  corvalin::testing::qtTestApp();
  // 240 px: u = 2, so unit coordinates double.
  const QImage image = renderBrandMark(240, BrandMarkStyle{kBrandNavy, true}).convertToFormat(QImage::Format_ARGB32);
  expectColour(at(image, 2 * 38, 2 * 60), kBrandPurple);  // left pane, filled
  expectColour(at(image, 2 * 67, 2 * 60), kBrandTeal);    // right pane's outline (6u wide on x = 67u)
  expectColour(at(image, 2 * 82, 2 * 60), kBrandNavy);    // inside the right pane: only the background
  expectColour(at(image, 2, 2), QColor(0, 0, 0, 0));      // outside the rounded corner
  expectColour(at(image, 2 * 60, 2 * 5), kBrandNavy);     // background above the line's start
  // Dashes along x = 61.5u (2u wide): 4u drawn from y = 22u, then 5u left out.
  expectColour(at(image, 123, 2 * 24), lineOverNavy(), 3);  // first dash
  expectColour(at(image, 123, 2 * 28), kBrandNavy);         // first gap
  expectColour(at(image, 123, 2 * 33), lineOverNavy(), 3);  // second dash (31u–35u)
  expectColour(at(image, 123, 2 * 37), kBrandNavy);         // second gap
  expectColour(at(image, 123, 2 * 20), kBrandNavy);         // before the line begins
}

TEST(BrandMark, WithoutBackgroundOnlyThePanesAreDrawn) {
  corvalin::testing::qtTestApp();
  const QImage image = renderBrandMark(120, BrandMarkStyle{}).convertToFormat(QImage::Format_ARGB32);
  expectColour(at(image, 38, 60), kBrandPurple);
  expectColour(at(image, 67, 60), kBrandTeal);
  for (auto [x, y] : {std::pair{1, 1}, {118, 118}, {82, 60}, {61, 24}, {61, 60}}) {
    EXPECT_EQ(at(image, x, y).alpha(), 0) << x << "," << y;
  }
}

TEST(BrandMark, AWideCanvasUsesTheShorterSideAndStaysTopLeft) {
  corvalin::testing::qtTestApp();
  QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintBrandMark(painter, 200, 100, BrandMarkStyle{kBrandNavy, false});
  painter.end();
  const double u = 100.0 / 120.0;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  expectColour(at(argb, static_cast<int>(38 * u), static_cast<int>(60 * u)), kBrandPurple);
  expectColour(at(argb, 60, 50), kBrandNavy);
  // Nothing right of the 100 × 100 square: the drawing does not centre itself.
  EXPECT_EQ(at(argb, 150, 50).alpha(), 0);
}

TEST(BrandMark, SvgCarriesTheSameDrawing) {
  const QString svg = brandMarkSvg(BrandMarkStyle{kBrandNavy, true});
  EXPECT_TRUE(svg.contains("<rect x=\"20\" y=\"30\" width=\"36\" height=\"60\" rx=\"11\" fill=\"#7b61ff\"/>"));
  EXPECT_TRUE(svg.contains("stroke=\"#3ddccb\" stroke-width=\"6\""));
  EXPECT_TRUE(svg.contains("stroke-dasharray=\"4 5\""));
  EXPECT_TRUE(svg.contains("fill=\"#0e0f1a\""));
  EXPECT_FALSE(brandMarkSvg(BrandMarkStyle{}).contains("<line"));
}

TEST(TrayIcon, RightPaneIsOutlinedWhenIdleAndFilledWhenSharing) {
  corvalin::testing::qtTestApp();
  auto draw = [](bool sharing) {
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintTrayIcon(painter, 120, sharing, Qt::black);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
  };
  const QImage idle = draw(false), sharing = draw(true);
  // The right pane's centre (85u, 60u) is empty when idle, filled when sharing;
  // its edge (66u, 60u) is drawn in both; the left pane is always filled.
  EXPECT_EQ(at(idle, 85, 60).alpha(), 0);
  EXPECT_EQ(at(sharing, 85, 60).alpha(), 255);
  EXPECT_EQ(at(idle, 67, 60).alpha(), 255);
  EXPECT_EQ(at(idle, 30, 60).alpha(), 255);
}

}  // namespace
}  // namespace corvalin::ui
