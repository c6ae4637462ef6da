#include "media/nv12_converter.h"

#include "media/av_handles.h"
#include "media/media_error.h"
#include "media/video_packet.h"

namespace corvalin {

namespace {
constexpr int kRowAlignment = 64;
}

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
  if (s.width != width || s.height != height || s.outWidth != outWidth || s.outHeight != outHeight || !s.scaler) {
    av::SwsContextPtr scaler(sws_getContext(width, height, AV_PIX_FMT_BGR0, outWidth, outHeight, AV_PIX_FMT_NV12,
                                            SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return mediaError(MediaError::converterUnavailable, "cannot create the colour converter");
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    // Source: full-range RGB; destination: limited range.
    sws_setColorspaceDetails(scaler.get(), bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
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

  const std::uint8_t* source[1] = {pixels};
  const int sourceStride[1] = {stride};
  sws_scale(s.scaler.get(), source, sourceStride, 0, height, frame->data, frame->linesize);
  return Nv12Frame::wrap(*frame);
}

}  // namespace corvalin
