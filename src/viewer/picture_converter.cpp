#include "viewer/picture_converter.h"

#include <algorithm>

extern "C" {
#include <libswscale/swscale.h>
}

namespace corvalin::viewer {

struct PictureConverter::State {
  SwsContext* context = nullptr;
  ~State() { sws_freeContext(context); }
};

PictureConverter::PictureConverter() : state_(std::make_unique<State>()) {}
PictureConverter::~PictureConverter() = default;

QImage PictureConverter::convert(const DecodedFrame& frame) {
  const int w = frame.width, h = frame.height;
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return {};
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (frame.y.size() < static_cast<std::size_t>(w) * h || frame.u.size() < static_cast<std::size_t>(cw) * ch ||
      frame.v.size() < static_cast<std::size_t>(cw) * ch) {
    return {};
  }
  // The decoder's pictures are limited-range BT.601, as the host encodes.
  state_->context = sws_getCachedContext(state_->context, w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT,
                                         nullptr, nullptr, nullptr);
  if (!state_->context) return {};
  // Held by the pool alone, so writing its pixels copies nothing.
  QImage* image = target(w, h);
  if (!image) return {};
  const std::uint8_t* source[4] = {frame.y.data(), frame.u.data(), frame.v.data(), nullptr};
  const int sourceStride[4] = {w, cw, cw, 0};
  std::uint8_t* target[4] = {image->bits(), nullptr, nullptr, nullptr};
  const int targetStride[4] = {static_cast<int>(image->bytesPerLine()), 0, 0, 0};
  sws_scale(state_->context, source, sourceStride, 0, h, target, targetStride);
  return *image;
}

// One held by nothing but the pool (not shown, not waiting to be), of this
// size, or a new one in its place. Three cover the picture on screen, the
// one waiting for its paint and the one being converted.
QImage* PictureConverter::target(int width, int height) {
  constexpr std::size_t kPoolSize = 3;
  for (QImage& image : pool_) {
    if (image.isDetached() && image.width() == width && image.height() == height) return &image;
  }
  QImage fresh(width, height, QImage::Format_RGB32);
  if (fresh.isNull()) return nullptr;
  // A free one of another size goes first; with none free, the oldest (its
  // holders keep it; the pool forgets it).
  auto slot = std::find_if(pool_.begin(), pool_.end(), [](const QImage& image) { return image.isDetached(); });
  if (slot == pool_.end() && pool_.size() < kPoolSize) slot = pool_.insert(pool_.end(), QImage());
  if (slot == pool_.end()) slot = pool_.begin();
  *slot = std::move(fresh);
  return &*slot;
}

}  // namespace corvalin::viewer
