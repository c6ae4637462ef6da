#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/video_decoder.h"
#include "media/video_packet.h"
#include "picture/nv12_frame.h"

namespace corvalin::testing {

// A synthetic NV12 picture with screen-like content that moves with
// `frameIndex`: smooth gradients, a sharp-edged bright square sliding
// across, and a striped bar (text-like detail).
Nv12Frame makeTestPicture(int width, int height, int frameIndex);

// PSNR in dB of a decoded picture against its NV12 source, over all three
// planes (luma and both chroma planes weighted by their sample count).
double psnr(const Nv12Frame& source, const DecodedFrame& decoded);

// Collects packets from an encoder's thread; waits for them in tests.
class PacketCollector {
 public:
  void add(VideoPacket packet);
  // Waits until at least `count` packets arrived; false on timeout.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<VideoPacket> packets() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<VideoPacket> packets_;
};

}  // namespace corvalin::testing
