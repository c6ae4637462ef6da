#include "media/test_pictures.h"

#include <cmath>
#include <cstdlib>

namespace corvalin::testing {

Nv12Frame makeTestPicture(int width, int height, int frameIndex) {
  auto allocated = Nv12Frame::allocate(width, height);
  if (!allocated) std::abort();
  Nv12Frame frame = *allocated;
  const int squareSize = height / 4;
  const int squareX = (frameIndex * 6) % (width - squareSize);
  const int squareY = height / 3;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = frame.luma() + static_cast<std::ptrdiff_t>(y) * frame.lumaStride();
    for (int x = 0; x < width; ++x) {
      int value = 40 + (x * 120) / width + (y * 60) / height;  // gradient
      if (x >= squareX && x < squareX + squareSize && y >= squareY && y < squareY + squareSize) value = 220;
      if (y >= height - height / 6 && ((x + frameIndex * 2) / 4) % 2 == 0) value = 30;  // stripes
      row[x] = static_cast<std::uint8_t>(value);
    }
  }
  for (int y = 0; y < height / 2; ++y) {
    std::uint8_t* row = frame.chroma() + static_cast<std::ptrdiff_t>(y) * frame.chromaStride();
    for (int x = 0; x < width / 2; ++x) {
      const bool inSquare =
          2 * x >= squareX && 2 * x < squareX + squareSize && 2 * y >= squareY && 2 * y < squareY + squareSize;
      row[2 * x] = static_cast<std::uint8_t>(inSquare ? 90 : 128 + (x * 40) / width);        // U
      row[2 * x + 1] = static_cast<std::uint8_t>(inSquare ? 200 : 128 - (y * 40) / height);  // V
    }
  }
  return frame;
}

double psnr(const Nv12Frame& source, const DecodedFrame& decoded) {
  if (decoded.width != source.width() || decoded.height != source.height()) return 0;
  const int w = source.width(), h = source.height();
  double squaredError = 0;
  std::size_t samples = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = source.luma() + static_cast<std::ptrdiff_t>(y) * source.lumaStride();
    for (int x = 0; x < w; ++x) {
      const double d = double(row[x]) - decoded.y[static_cast<std::size_t>(y) * w + x];
      squaredError += d * d;
    }
  }
  samples += static_cast<std::size_t>(w) * h;
  for (int y = 0; y < h / 2; ++y) {
    const std::uint8_t* row = source.chroma() + static_cast<std::ptrdiff_t>(y) * source.chromaStride();
    for (int x = 0; x < w / 2; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * (w / 2) + x;
      const double du = double(row[2 * x]) - decoded.u[at];
      const double dv = double(row[2 * x + 1]) - decoded.v[at];
      squaredError += du * du + dv * dv;
    }
  }
  samples += static_cast<std::size_t>(w / 2) * (h / 2) * 2;
  const double mse = squaredError / double(samples);
  if (mse <= 1e-10) return 100;
  return 10 * std::log10(255.0 * 255.0 / mse);
}

void PacketCollector::add(VideoPacket packet) {
  {
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(packet));
  }
  changed_.notify_all();
}

bool PacketCollector::waitFor(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return packets_.size() >= count; });
}

std::vector<VideoPacket> PacketCollector::packets() const {
  std::lock_guard lock(mutex_);
  return packets_;
}

std::size_t PacketCollector::size() const {
  std::lock_guard lock(mutex_);
  return packets_.size();
}

}  // namespace corvalin::testing
