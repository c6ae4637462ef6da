#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "support/bytes.h"

namespace corvalin::linux_backend {

// The icon edge length sent to devices, in pixels.
inline constexpr int kIconSize = 128;

// Straight (not premultiplied) RGBA, rows packed without padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Renders an image file (PNG, SVG, XPM or any format gdk-pixbuf reads) to
// exactly size x size: scaled to fit with its aspect ratio kept, centred on
// transparent padding; fully transparent pixels carry no colour. Nothing for
// unreadable or broken files and for raster images of more than 64
// megapixels (they would be decoded whole before scaling).
std::optional<RgbaImage> renderIconImage(const std::filesystem::path& file, int size = kIconSize);

// PNG encoder settings. Defaults chosen on measurements of 128 x 128 icons
// (bench/catalog): zlib level 6 is within 5 % of level 9's size at a sixth of
// its time; the lossless reductions (a palette for images of at most 256
// distinct colours, no alpha channel for opaque ones) shrink flat icons and
// cost little on the others.
struct PngOptions {
  int compressionLevel = 6;
  bool reduceLossless = true;
  int zlibStrategy = -1;  // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE...; -1: libpng's choice
  int filters = -1;       // PNG_FILTER_* mask for truecolour images; -1: libpng's choice (all, adaptive)
};

// Encodes the image as PNG; nothing when libpng fails.
std::optional<Bytes> encodePNG(const RgbaImage& image, const PngOptions& options = {});

}  // namespace corvalin::linux_backend
