// Datagrams from the network into the device's reassembler. Input: a series
// of operations; 0xFF advances the clock, 0xFE runs expire, anything else
// is the length (1–250) of the next datagram. Checks that memory stays
// within the limits and frames come out in strictly increasing id order.
#include <cstdlib>
#include <optional>

#include "media/video_datagram.h"
#include "media/video_reassembler.h"

using namespace corvalin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  VideoReassemblerOptions options;
  options.maxPartials = 4;
  options.maxBufferedBytes = 16 * 1024;
  options.window = 3;
  options.firstFrameID = size > 0 ? 0xFFFFFFF0u + data[0] % 32 : 1;
  TimePoint now{};
  VideoReassembler reassembler([&] { return now; }, options);
  std::optional<std::uint32_t> last;
  reassembler.onFrame = [&](std::uint32_t id, VideoPacket packet) {
    if (last && static_cast<std::int32_t>(id - *last) <= 0) std::abort();
    if (packet.avcc.empty()) std::abort();
    last = id;
  };
  std::uint64_t lost = 0;
  reassembler.onLoss = [&](std::uint32_t n) {
    if (n == 0) std::abort();
    lost += n;
  };

  std::size_t at = 1;
  while (at < size) {
    const std::uint8_t op = data[at++];
    if (op == 0xFF) {
      now += std::chrono::milliseconds(100);
    } else if (op == 0xFE) {
      reassembler.expire();
    } else {
      const std::size_t length = std::min<std::size_t>(op, size - at);
      reassembler.receive(BytesView(data + at, length));
      at += length;
    }
    if (reassembler.bufferedBytes() > options.maxBufferedBytes || reassembler.partialCount() > options.maxPartials) {
      std::abort();
    }
  }
  return 0;
}
