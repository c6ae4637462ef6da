#include "viewer/picture_converter.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvalin::viewer {
namespace {

// A flat 4:2:0 picture of one luma value, no colour.
DecodedFrame flat(int width, int height, std::uint8_t luma) {
  DecodedFrame frame;
  frame.width = width;
  frame.height = height;
  frame.y.assign(static_cast<std::size_t>(width) * height, luma);
  const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
  frame.u.assign(chroma, 128);
  frame.v.assign(chroma, 128);
  return frame;
}

int grey(const QImage& image) {
  return qGray(image.pixel(image.width() / 2, image.height() / 2));
}

// The converter reuses its images: one still held (on screen, or waiting
// for its paint) keeps its own pixels whatever comes after it, and one let
// go is written again rather than a new one made.
TEST(PictureConverter, APictureStillHeldKeepsItsPixelsWhileLaterOnesReuseTheRest) {
  PictureConverter converter;
  std::vector<QImage> held;
  const std::uint8_t lumas[] = {30, 80, 130, 180, 230};
  for (const std::uint8_t luma : lumas) held.push_back(converter.convert(flat(64, 48, luma)));
  for (std::size_t i = 1; i < held.size(); ++i) EXPECT_GT(grey(held[i]), grey(held[i - 1])) << i;
  const int first = grey(held[0]);
  // Let go of all but the first: the next pictures reuse those images, never the first's.
  held.resize(1);
  for (int round = 0; round < 6; ++round) {
    const QImage later = converter.convert(flat(64, 48, static_cast<std::uint8_t>(200 + round)));
    EXPECT_GT(grey(later), first + 100);
    EXPECT_EQ(grey(held[0]), first) << "round " << round;
  }
  // What is let go is written again in place: no new image (an allocation
  // and first touch of every page) per picture.
  const uchar* reused = nullptr;
  for (int round = 0; round < 4; ++round) {
    const QImage picture = converter.convert(flat(64, 48, static_cast<std::uint8_t>(40 + round)));
    EXPECT_NE(picture.constBits(), held[0].constBits());
    if (round > 0) {
      EXPECT_EQ(picture.constBits(), reused) << "round " << round;
    }
    reused = picture.constBits();
  }
  // Another size gets an image of that size.
  EXPECT_EQ(converter.convert(flat(32, 16, 100)).size(), QSize(32, 16));
  EXPECT_TRUE(converter.convert(flat(0, 16, 100)).isNull());
}

}  // namespace
}  // namespace corvalin::viewer
