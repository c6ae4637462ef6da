#include "picture/nv12_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvalin {
namespace {

TEST(Nv12Converter, ConvertsSolidColoursToBT601LimitedRange) {
  struct Case {
    const char* name;
    std::uint8_t b, g, r;
    int y, u, v;
  };
  const Case cases[] = {
      {"black", 0, 0, 0, 16, 128, 128},  {"white", 255, 255, 255, 235, 128, 128}, {"red", 0, 0, 255, 81, 90, 240},
      {"green", 0, 255, 0, 145, 54, 34}, {"blue", 255, 0, 0, 41, 240, 110},
  };
  Nv12Converter converter;
  const int w = 16, h = 8, stride = w * 4 + 12;  // padded rows
  for (const Case& c : cases) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * h, 0x77);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &pixels[static_cast<std::size_t>(y) * stride + x * 4];
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = static_cast<std::uint8_t>(x * 13);  // 4th byte undefined
      }
    }
    auto frame = converter.convert(pixels.data(), stride, w, h);
    ASSERT_TRUE(frame.ok()) << c.name;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) EXPECT_NEAR(frame->luma()[y * frame->lumaStride() + x], c.y, 2) << c.name;
    }
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        EXPECT_NEAR(frame->chroma()[y * frame->chromaStride() + 2 * x], c.u, 2) << c.name;
        EXPECT_NEAR(frame->chroma()[y * frame->chromaStride() + 2 * x + 1], c.v, 2) << c.name;
      }
    }
  }
}

TEST(Nv12Converter, SameSizePicturesMatchTheFormulaPixelByPixel) {
  // Varied pixels against BT.601 limited range computed in floating point;
  // a region one pixel larger than the output (odd sides rounded off)
  // leaves that pixel out instead of resampling.
  struct Case {
    int width, height, outWidth, outHeight;
  };
  const Case cases[] = {{64, 32, 64, 32}, {65, 33, 64, 32}, {2, 2, 2, 2}, {1922, 1105, 1922, 1104}};
  Nv12Converter converter;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const int stride = c.width * 4 + 8;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * c.height);
    std::uint32_t seed = 12345;
    for (auto& byte : pixels) {
      seed = seed * 1103515245u + 12345u;
      byte = static_cast<std::uint8_t>(seed >> 16);
    }
    auto at = [&](int x, int y, int channel) {
      return static_cast<double>(pixels[static_cast<std::size_t>(y) * stride + x * 4 + channel]);
    };
    auto frame = converter.convert(pixels.data(), stride, c.width, c.height, c.outWidth, c.outHeight);
    ASSERT_TRUE(frame.ok()) << frame.error().text;
    ASSERT_EQ(frame->width(), c.outWidth);
    ASSERT_EQ(frame->height(), c.outHeight);
    int worst = 0;
    for (int y = 0; y < c.outHeight; ++y) {
      for (int x = 0; x < c.outWidth; ++x) {
        const double expected = 16 + 219.0 / 255 * (0.299 * at(x, y, 2) + 0.587 * at(x, y, 1) + 0.114 * at(x, y, 0));
        worst =
            std::max(worst, static_cast<int>(std::abs(frame->luma()[y * frame->lumaStride() + x] - expected) + 0.5));
      }
    }
    for (int y = 0; y < c.outHeight / 2; ++y) {
      for (int x = 0; x < c.outWidth / 2; ++x) {
        double r = 0, g = 0, b = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            r += at(2 * x + dx, 2 * y + dy, 2) / 4;
            g += at(2 * x + dx, 2 * y + dy, 1) / 4;
            b += at(2 * x + dx, 2 * y + dy, 0) / 4;
          }
        }
        const double u = 128 + 224.0 / 255 * (-0.168736 * r - 0.331264 * g + 0.5 * b);
        const double v = 128 + 224.0 / 255 * (0.5 * r - 0.418688 * g - 0.081312 * b);
        const std::uint8_t* uv = frame->chroma() + y * frame->chromaStride() + 2 * x;
        worst = std::max(worst, static_cast<int>(std::abs(uv[0] - u) + 0.5));
        worst = std::max(worst, static_cast<int>(std::abs(uv[1] - v) + 0.5));
      }
    }
    EXPECT_LE(worst, 1);
  }
}

TEST(Nv12Converter, ScalesAnyRegionToTheOutputSizeInOnePass) {
  // Left half white, right half black, odd source sizes (a capture region
  // in points need not be even), scaled down and up.
  struct Case {
    int width, height, outWidth, outHeight;
  };
  const Case cases[] = {{101, 61, 50, 30}, {64, 32, 128, 64}, {33, 33, 2, 2}};
  Nv12Converter converter;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " -> " + std::to_string(c.outWidth) + "x" +
                 std::to_string(c.outHeight));
    const int stride = c.width * 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * c.height, 0);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width / 2; ++x) std::fill_n(&pixels[static_cast<std::size_t>(y) * stride + x * 4], 3, 255);
    }
    auto frame = converter.convert(pixels.data(), stride, c.width, c.height, c.outWidth, c.outHeight);
    ASSERT_TRUE(frame.ok()) << frame.error().text;
    EXPECT_EQ(frame->width(), c.outWidth);
    EXPECT_EQ(frame->height(), c.outHeight);
    if (c.outWidth < 8) continue;
    const int middle = c.outHeight / 2 * frame->lumaStride();
    EXPECT_NEAR(frame->luma()[middle + 1], 235, 3);              // well inside the white half
    EXPECT_NEAR(frame->luma()[middle + c.outWidth - 2], 16, 3);  // well inside the black half
  }
  EXPECT_FALSE(converter.convert(std::vector<std::uint8_t>(64).data(), 16, 4, 4, 3, 2).ok());  // odd output
}

TEST(Nv12Converter, RejectsBadSizesAndFollowsSizeChanges) {
  Nv12Converter converter;
  std::vector<std::uint8_t> pixels(64 * 4 * 64, 0);
  EXPECT_FALSE(converter.convert(pixels.data(), 64 * 4, 63, 64).ok());
  EXPECT_FALSE(converter.convert(pixels.data(), 10, 64, 64).ok());
  EXPECT_FALSE(converter.convert(nullptr, 64 * 4, 64, 64).ok());
  auto a = converter.convert(pixels.data(), 64 * 4, 64, 64);
  auto b = converter.convert(pixels.data(), 32 * 4, 32, 16);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->width(), 64);
  EXPECT_EQ(b->width(), 32);
  EXPECT_EQ(b->height(), 16);
}

}  // namespace
}  // namespace corvalin
