#include "picture/nv12_converter.h"

#include "picture/av_handles.h"
#include "picture/media_error.h"

namespace corvalin {

namespace {
constexpr int kRowAlignment = 64;

// BT.601 limited range from full-range RGB in 16-bit fixed point: luma
// 16 + 219/255 · (0.299 R + 0.587 G + 0.114 B), chroma from the sum of a
// 2×2 block (hence two more bits of shift).
constexpr int kYR = 16829, kYG = 33039, kYB = 6416;
constexpr int kUR = -9714, kUG = -19071, kUB = 28784;
constexpr int kVR = 28784, kVG = -24103, kVB = -4681;

inline std::uint8_t luma(const std::uint8_t* bgr0) {
  return static_cast<std::uint8_t>((kYR * bgr0[2] + kYG * bgr0[1] + kYB * bgr0[0] + (16 << 16) + (1 << 15)) >> 16);
}

// Same size, no resampling: one pass over the picture, two rows at a time
// (about half the CPU of the general scaler on a full HD picture).
void convertDirect(const std::uint8_t* pixels, int stride, int width, int height, AVFrame& out) {
  for (int row = 0; row < height; row += 2) {
    const std::uint8_t* top = pixels + static_cast<std::ptrdiff_t>(row) * stride;
    const std::uint8_t* bottom = top + stride;
    std::uint8_t* y0 = out.data[0] + static_cast<std::ptrdiff_t>(row) * out.linesize[0];
    std::uint8_t* y1 = y0 + out.linesize[0];
    std::uint8_t* uv = out.data[1] + static_cast<std::ptrdiff_t>(row / 2) * out.linesize[1];
    for (int x = 0; x < width; x += 2) {
      const std::uint8_t* a = top + 4 * x;
      const std::uint8_t* b = bottom + 4 * x;
      y0[x] = luma(a);
      y0[x + 1] = luma(a + 4);
      y1[x] = luma(b);
      y1[x + 1] = luma(b + 4);
      const int r = a[2] + a[6] + b[2] + b[6];
      const int g = a[1] + a[5] + b[1] + b[5];
      const int blue = a[0] + a[4] + b[0] + b[4];
      uv[x] = static_cast<std::uint8_t>((kUR * r + kUG * g + kUB * blue + (128 << 18) + (1 << 17)) >> 18);
      uv[x + 1] = static_cast<std::uint8_t>((kVR * r + kVG * g + kVB * blue + (128 << 18) + (1 << 17)) >> 18);
    }
  }
}
}  // namespace

struct Nv12Converter::State {
  int width = 0;
  int height = 0;
  int outWidth = 0;
  int outHeight = 0;
  int stride = 0;
  av::SwsContextPtr scaler;
  av::BufferPoolPtr pool;
};

Nv12Converter::Nv12Converter() : state_(std::make_unique<State>()) {}
Nv12Converter::~Nv12Converter() = default;

Result<Nv12Frame> Nv12Converter::convert(const std::uint8_t* pixels, int stride, int width, int height) {
  if (width <= 0 || height <= 0 || width % 2 || height % 2 || stride < width * 4 || !pixels) {
    return mediaError(MediaError::badPictureSize,
                      "BGR0 picture must have even positive sizes and rows of 4 bytes per pixel");
  }
  return convert(pixels, stride, width, height, width, height);
}

Result<Nv12Frame> Nv12Converter::convert(const std::uint8_t* pixels, int stride, int width, int height, int outWidth,
                                         int outHeight) {
  if (width <= 0 || height <= 0 || stride < width * 4 || !pixels || outWidth <= 0 || outHeight <= 0 || outWidth % 2 ||
      outHeight % 2) {
    return mediaError(MediaError::badPictureSize,
                      "BGR0 picture must have positive sizes and rows of 4 bytes per pixel, NV12 even positive sizes");
  }
  State& s = *state_;
  // A region at most one pixel larger than the output (its odd last row or
  // column rounded off) is converted as it lies, that pixel left out,
  // rather than resampled by less than a pixel.
  const bool direct =
      width - outWidth >= 0 && width - outWidth <= 1 && height - outHeight >= 0 && height - outHeight <= 1;
  if (s.width != width || s.height != height || s.outWidth != outWidth || s.outHeight != outHeight ||
      (!direct && !s.scaler) || !s.pool) {
    av::SwsContextPtr scaler;
    if (!direct) {
      scaler.reset(sws_getContext(width, height, AV_PIX_FMT_BGR0, outWidth, outHeight, AV_PIX_FMT_NV12,
                                  SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
      if (!scaler) return mediaError(MediaError::converterUnavailable, "cannot create the colour converter");
      const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
      // Source: full-range RGB; destination: limited range.
      sws_setColorspaceDetails(scaler.get(), bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
    }
    s.stride = (outWidth + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    const std::size_t bytes = static_cast<std::size_t>(s.stride) * outHeight * 3 / 2;
    av::BufferPoolPtr pool(av_buffer_pool_init(bytes, av_buffer_alloc));
    if (!pool) return mediaError(MediaError::outOfMemory, "out of memory");
    s.scaler = std::move(scaler);
    s.pool = std::move(pool);
    s.width = width;
    s.height = height;
    s.outWidth = outWidth;
    s.outHeight = outHeight;
  }

  av::FramePtr frame(av_frame_alloc());
  if (!frame) return mediaError(MediaError::outOfMemory, "out of memory");
  frame->buf[0] = av_buffer_pool_get(s.pool.get());
  if (!frame->buf[0]) return mediaError(MediaError::outOfMemory, "out of memory");
  frame->format = AV_PIX_FMT_NV12;
  frame->width = outWidth;
  frame->height = outHeight;
  frame->data[0] = frame->buf[0]->data;
  frame->data[1] = frame->data[0] + static_cast<std::size_t>(s.stride) * outHeight;
  frame->linesize[0] = s.stride;
  frame->linesize[1] = s.stride;
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->colorspace = AVCOL_SPC_SMPTE170M;

  if (direct) {
    convertDirect(pixels, stride, outWidth, outHeight, *frame);
  } else {
    const std::uint8_t* source[1] = {pixels};
    const int sourceStride[1] = {stride};
    sws_scale(s.scaler.get(), source, sourceStride, 0, height, frame->data, frame->linesize);
  }
  return Nv12Frame::wrap(*frame);
}

}  // namespace corvalin
