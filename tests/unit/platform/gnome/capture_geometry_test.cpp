#include <gtest/gtest.h>

#include "platform/gnome/gnome_capture_stream.h"

namespace corvalin::gnome {
namespace {

TEST(CaptureGeometryTest, TheRequestedFrameLiesInsideTheWindowsBuffer) {
  // The frame (319, 526, 640x437) of a window whose buffer, shadows
  // included, starts at (293, 503): 26 and 23 pixels in.
  const auto g = windowGeometry(Rect{319, 526, 640, 437}, Rect{293, 503, 692, 489}, 640, 436);
  EXPECT_EQ(g, (CaptureGeometry{26, 23, 640, 437, 640, 436}));
}

TEST(CaptureGeometryTest, CopiesTheRegionAndBlacksOutWhatLiesOutsideTheImage) {
  // A 4x3 image, each pixel's first byte its index.
  std::vector<std::uint8_t> image(4 * 3 * 4, 0xEE);
  for (int i = 0; i < 12; ++i) image[static_cast<std::size_t>(i) * 4] = static_cast<std::uint8_t>(i);
  struct Case {
    CaptureGeometry g;
    std::vector<int> firstBytes;  // -1: black
  };
  const Case cases[] = {
      {{1, 1, 2, 2, 2, 2}, {5, 6, 9, 10}},     // inside
      {{-1, 0, 2, 1, 2, 2}, {-1, 0}},          // off the left edge
      {{3, 2, 2, 2, 2, 2}, {11, -1, -1, -1}},  // off the bottom-right corner
      {{10, 10, 2, 1, 2, 2}, {-1, -1}},        // wholly outside
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    copyRegion(image.data(), 16, 4, 3, c.g, out);
    ASSERT_EQ(out.size(), c.firstBytes.size() * 4);
    for (std::size_t i = 0; i < c.firstBytes.size(); ++i) {
      if (c.firstBytes[i] < 0) {
        EXPECT_EQ(out[i * 4], 0) << i;
        EXPECT_EQ(out[i * 4 + 1], 0) << i;
      } else {
        EXPECT_EQ(out[i * 4], c.firstBytes[i]) << i;
        EXPECT_EQ(out[i * 4 + 1], 0xEE) << i;
      }
    }
  }
}

}  // namespace
}  // namespace corvalin::gnome
