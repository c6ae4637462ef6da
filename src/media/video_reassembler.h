#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "media/video_packet.h"
#include "support/bytes.h"
#include "support/dispatch/scheduler.h"

namespace corvalin {

// Joins video datagrams back into frames on the device side. The host never
// runs it. Belongs to the queue of the device's datagram flow; not
// thread-safe. Callbacks must not call back into the reassembler.
//
// Rules:
// - Frame ids start at 1 on every flow. Frames are handed on strictly in id
//   order (serial-number arithmetic, so ids wrap from 4294967295 to 0);
//   a frame that completes before an earlier one waits for it.
// - A frame is complete when every fragment 0 … count − 1 has arrived.
//   Fragments of one frame must agree on the key frame byte and the count;
//   every fragment but the last has the same payload size and the last is
//   not larger. Datagrams that break this, repeat a fragment, or belong to
//   a frame already handed on or given up are ignored.
// - A frame still incomplete (or never seen) is given up, and counts as
//   lost, once a frame 8 or more ids newer has completed, once its first
//   fragment is older than 500 ms, or once a later complete frame has
//   waited for it 500 ms. Giving up a frame settles every older id too.
// - A completed record that does not parse (parseFrameRecord) counts as lost.
// - `onLoss` receives the number of lost frames, each frame counted exactly
//   once; consecutive losses are reported together.
// - After a loss `needsKeyframe` is set and delta frames are held back
//   (dropped, not reported as losses) until the next key frame, which is
//   handed on and clears it. It starts set: a decoder begins at a key frame.
//   The device answers losses with `requestKeyframe`, throttled by
//   KeyframeRequestThrottle.
// - Memory is bounded: at most 16 incomplete frames (a new one gives up the
//   oldest) and 64 MiB of buffered fragments and waiting records, fragment
//   bookkeeping included (over it, the oldest incomplete frames are given up).
// - Ages are checked on every datagram and by `expire`, which the owner calls
//   periodically (every 100 ms or so) so that a stalled frame is given up
//   even when nothing else arrives.
struct VideoReassemblerOptions {
  // Every sender starts at 1; other values are for tests of the wrap-around.
  std::uint32_t firstFrameID = 1;
  std::uint32_t window = 8;
  Duration maxAge = std::chrono::milliseconds(500);
  std::size_t maxPartials = 16;
  std::size_t maxBufferedBytes = 64u << 20;
};

class VideoReassembler {
 public:
  using Options = VideoReassemblerOptions;

  explicit VideoReassembler(
      std::function<TimePoint()> now = [] { return Clock::now(); }, Options options = {});

  std::function<void(std::uint32_t frameID, VideoPacket packet)> onFrame;
  std::function<void(std::uint32_t lostFrames)> onLoss;

  void receive(BytesView datagram);
  void expire();

  bool needsKeyframe() const { return needsKeyframe_; }
  // The newest id handed on, held back or given up (firstFrameID − 1 at first).
  std::uint32_t lastDelivered() const { return lastDelivered_; }
  std::size_t partialCount() const { return partials_.size(); }
  std::size_t bufferedBytes() const { return buffered_; }

 private:
  struct Partial {
    std::uint16_t count = 0;
    bool isKeyframe = false;
    std::size_t fragmentSize = 0;  // payload of every fragment but the last; 0 until known
    std::size_t lastSize = 0;      // payload of the last fragment; 0 until known
    std::map<std::uint16_t, Bytes> fragments;
    std::size_t bytes = 0;  // counted against the memory limit
    TimePoint firstSeen;
  };
  struct Complete {
    std::optional<VideoPacket> packet;  // none: the record did not parse
    TimePoint completedAt;
    std::size_t bytes = 0;
  };

  std::uint32_t distance(std::uint32_t id) const { return id - lastDelivered_; }
  bool isAhead(std::uint32_t id) const;
  bool makeRoom(std::size_t bytes, std::uint32_t id);
  void complete(std::uint32_t id, Partial partial);
  void settleThrough(std::uint32_t id);
  void deliverInOrder();
  void handOn(std::uint32_t id, std::optional<VideoPacket> packet, std::uint32_t& lost);
  void reportLoss(std::uint32_t& lost);

  std::function<TimePoint()> now_;
  Options limits_;
  std::map<std::uint32_t, Partial> partials_;
  std::map<std::uint32_t, Complete> complete_;
  std::uint32_t lastDelivered_;
  bool needsKeyframe_ = true;
  std::size_t buffered_ = 0;
};

// Lets a key frame request through at most once per 250 ms. The device asks
// on every loss and, while the reassembler still needs a key frame, on its
// periodic tick, so a request that was itself lost is repeated.
class KeyframeRequestThrottle {
 public:
  explicit KeyframeRequestThrottle(Duration interval = std::chrono::milliseconds(250)) : interval_(interval) {}
  // True when a request may go out now (and records it as sent).
  bool shouldRequest(TimePoint now);

 private:
  Duration interval_;
  std::optional<TimePoint> last_;
};

}  // namespace corvalin
