#include "platform/linux/icon_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/linux/glib_handles.h"

namespace corvalin::linux_backend {

namespace {

constexpr std::int64_t kMaxRasterPixels = 64LL * 1024 * 1024;

bool isScalableFormat(GdkPixbufFormat* format) {
  return format && gdk_pixbuf_format_is_scalable(format);
}

void appendPNG(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flushPNG(png_structp) {}

struct PaletteImage {
  std::vector<png_color> colors;
  std::vector<png_byte> alphas;  // tRNS: only as long as the last translucent entry
  std::vector<std::uint8_t> indices;
  int bitDepth = 8;
};

// The image as palette indices when it has at most 256 distinct RGBA values.
// Translucent colours come first so that the tRNS chunk stays short.
std::optional<PaletteImage> toPalette(const RgbaImage& image) {
  std::unordered_map<std::uint32_t, int> counts;
  const std::size_t pixelCount = static_cast<std::size_t>(image.width) * image.height;
  auto key = [&](std::size_t i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  };
  for (std::size_t i = 0; i < pixelCount; ++i) {
    ++counts[key(i)];
    if (counts.size() > 256) return std::nullopt;
  }
  std::vector<std::uint32_t> colors;
  for (const auto& [color, count] : counts) colors.push_back(color);
  std::sort(colors.begin(), colors.end(), [](std::uint32_t a, std::uint32_t b) {
    bool aOpaque = (a & 0xff) == 0xff, bOpaque = (b & 0xff) == 0xff;
    return aOpaque != bOpaque ? bOpaque : a < b;
  });
  PaletteImage palette;
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  for (std::size_t i = 0; i < colors.size(); ++i) {
    std::uint32_t c = colors[i];
    palette.colors.push_back(png_color{png_byte(c >> 24), png_byte(c >> 16), png_byte(c >> 8)});
    if ((c & 0xff) != 0xff) palette.alphas.push_back(png_byte(c & 0xff));
    index[c] = static_cast<std::uint8_t>(i);
  }
  palette.bitDepth = colors.size() <= 2 ? 1 : colors.size() <= 4 ? 2 : colors.size() <= 16 ? 4 : 8;
  // Pack indices row by row at the chosen bit depth.
  const int perByte = 8 / palette.bitDepth;
  const std::size_t rowBytes = (static_cast<std::size_t>(image.width) + perByte - 1) / perByte;
  palette.indices.assign(rowBytes * image.height, 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      std::uint8_t value = index[key(static_cast<std::size_t>(y) * image.width + x)];
      int shift = 8 - palette.bitDepth * (x % perByte + 1);
      palette.indices[y * rowBytes + x / perByte] |= static_cast<std::uint8_t>(value << shift);
    }
  }
  return palette;
}

bool allOpaque(const RgbaImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) return false;
  }
  return true;
}

// libpng reports errors by longjmp; only trivially destructible locals live
// in this function between setjmp and the end of the write.
bool writePNG(Bytes& out, const RgbaImage& image, const PngOptions& options, const PaletteImage* palette,
              const std::vector<std::uint8_t>* rgb) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, appendPNG, flushPNG);
  png_set_compression_level(png, options.compressionLevel);
  if (options.zlibStrategy >= 0) png_set_compression_strategy(png, options.zlibStrategy);
  const png_uint_32 width = static_cast<png_uint_32>(image.width);
  const png_uint_32 height = static_cast<png_uint_32>(image.height);
  const std::uint8_t* rows = image.pixels.data();
  std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  if (palette) {
    png_set_IHDR(png, info, width, height, palette->bitDepth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette->colors.data(), static_cast<int>(palette->colors.size()));
    if (!palette->alphas.empty()) {
      png_set_tRNS(png, info, palette->alphas.data(), static_cast<int>(palette->alphas.size()), nullptr);
    }
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    rows = palette->indices.data();
    stride = palette->indices.size() / image.height;
  } else if (rgb) {
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (options.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, options.filters);
    rows = rgb->data();
    stride = static_cast<std::size_t>(image.width) * 3;
  } else {
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (options.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, options.filters);
  }
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rows + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct SizeRequest {
  int size = 0;
  bool tooLarge = false;
};

// "size-prepared": scale to fit `size` with the aspect ratio kept; refuse
// huge raster images before their pixels are decoded.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* request = static_cast<SizeRequest*>(data);
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  if (width <= 0 || height <= 0) return;
  if (!isScalableFormat(format) && static_cast<std::int64_t>(width) * height > kMaxRasterPixels) {
    request->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
    return;
  }
  double scale = std::min(double(request->size) / width, double(request->size) / height);
  int scaledWidth = std::clamp(static_cast<int>(width * scale + 0.5), 1, request->size);
  int scaledHeight = std::clamp(static_cast<int>(height * scale + 0.5), 1, request->size);
  gdk_pixbuf_loader_set_size(loader, scaledWidth, scaledHeight);
}

// Decodes the file scaled to fit size x size; nothing on any failure.
gobj::Object<GdkPixbuf> loadScaled(const std::filesystem::path& file, int size) {
  gobj::Object<GdkPixbuf> none;
  FILE* raw = std::fopen(file.c_str(), "rb");
  if (!raw) return none;
  std::unique_ptr<FILE, int (*)(FILE*)> stream(raw, &std::fclose);
  gobj::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  SizeRequest request{size};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &request);
  std::vector<guchar> buffer(64 * 1024);
  bool failed = false;
  while (!failed && !request.tooLarge) {
    std::size_t count = std::fread(buffer.data(), 1, buffer.size(), stream.get());
    if (count == 0) {
      failed = std::ferror(stream.get()) != 0;
      break;
    }
    failed = !gdk_pixbuf_loader_write(loader.get(), buffer.data(), count, nullptr);
  }
  // Closing also finishes formats (SVG) that decode only at the end; it
  // reports broken or truncated files.
  bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (failed || request.tooLarge || !closed) return none;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!pixbuf) return none;
  return gobj::Object<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

}  // namespace

std::optional<RgbaImage> renderIconImage(const std::filesystem::path& file, int size) {
  if (size <= 0) return std::nullopt;
  gobj::Object<GdkPixbuf> loaded = loadScaled(file, size);
  if (!loaded) return std::nullopt;
  gobj::Object<GdkPixbuf> withAlpha(gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
  if (!withAlpha || gdk_pixbuf_get_bits_per_sample(withAlpha.get()) != 8 ||
      gdk_pixbuf_get_n_channels(withAlpha.get()) != 4) {
    return std::nullopt;
  }
  const int w = std::min(gdk_pixbuf_get_width(withAlpha.get()), size);
  const int h = std::min(gdk_pixbuf_get_height(withAlpha.get()), size);
  const int rowstride = gdk_pixbuf_get_rowstride(withAlpha.get());
  const guint8* source = gdk_pixbuf_read_pixels(withAlpha.get());

  RgbaImage image;
  image.width = size;
  image.height = size;
  image.pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
  const int left = (size - w) / 2;
  const int top = (size - h) / 2;
  for (int y = 0; y < h; ++y) {
    const guint8* from = source + static_cast<std::size_t>(y) * rowstride;
    std::uint8_t* to = &image.pixels[(static_cast<std::size_t>(top + y) * size + left) * 4];
    for (int x = 0; x < w; ++x, from += 4, to += 4) {
      if (from[3] == 0) continue;  // no colour under full transparency
      std::memcpy(to, from, 4);
    }
  }
  return image;
}

std::optional<Bytes> encodePNG(const RgbaImage& image, const PngOptions& options) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::nullopt;
  }
  std::optional<PaletteImage> palette;
  if (options.reduceLossless) palette = toPalette(image);
  std::vector<std::uint8_t> rgb;
  if (options.reduceLossless && !palette && allOpaque(image)) {
    rgb.reserve(image.pixels.size() / 4 * 3);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
      rgb.insert(rgb.end(), &image.pixels[i], &image.pixels[i + 3]);
  }
  Bytes out;
  out.reserve(16 * 1024);
  if (!writePNG(out, image, options, palette ? &*palette : nullptr, rgb.empty() ? nullptr : &rgb)) return std::nullopt;
  return out;
}

}  // namespace corvalin::linux_backend
