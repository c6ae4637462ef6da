#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/keyframe_gate.h"
#include "media/video_packet.h"
#include "media/video_rate_controller.h"
#include "protocol/transport.h"

namespace corvalin {

// Cuts encoded frames into video datagrams (see video_datagram.h) and sends
// them on the session's datagram flow, all fragments at once, without
// pacing. Counts frames whose last fragment has not completed yet, so the
// capture streamer can skip encoding while the network is behind.
//
// Thread-safe: `send` runs on the encoder's thread, completions on a
// transport thread, `isCongested` and `statsText` on the capture and session
// queues. The counters live under one lock, held for a few instructions and
// never while calling the flow. Shared by reference (completions hold it
// weakly and do nothing once it is gone).
class VideoSender : public std::enable_shared_from_this<VideoSender> {
 public:
  struct Counters {
    std::uint32_t nextFrameID = 1;
    std::int64_t inFlight = 0;
    std::int64_t framesSent = 0;
    std::int64_t sendErrors = 0;
    // Frames that could not be sent at all (beyond the record's limits or
    // more than 65535 fragments). Each still uses up a frame id, so the
    // device sees the gap and asks for a key frame instead of decoding the
    // following frames against a picture it never got.
    std::int64_t framesDropped = 0;
    // What went out (frame records handed to the flow), for the stream's
    // summary line: how much of the video is key frames.
    std::int64_t keyframes = 0;
    std::int64_t keyframeBytes = 0;
    std::int64_t bytes = 0;
    // Key frame requests answered, and those coalesced into one in flight.
    std::int64_t keyframeRequests = 0;
    std::int64_t keyframeRequestsCoalesced = 0;
    // The encoder's target bit rate (0 before the first picture).
    std::int64_t lastBitRate = 0;
    std::int64_t lowestBitRate = 0;
    std::uint64_t bitRateDecreases = 0;
  };

  // How long a fragment stays worth repeating once the transport declares
  // it lost: the device gives up a frame once 8 newer ones completed (133 ms
  // at 60 frames per second) or after 500 ms; a key frame is worth more.
  static constexpr std::chrono::milliseconds kRepairDelta{120};
  static constexpr std::chrono::milliseconds kRepairKeyframe{300};

  // The flow must already be started.
  static std::shared_ptr<VideoSender> create(DatagramFlowPtr flow);

  void send(const VideoPacket& packet);

  // The encoder's bit rate for the next picture, from what the flow knows
  // of the path (see VideoRateController).
  std::int64_t bitRateFor(std::int64_t maxBitRate);
  // More than 3 frames in flight.
  bool isCongested() const;
  // A device asked for a key frame: true when one should be forced (see
  // KeyframeGate), counted either way.
  bool answerKeyframeRequest();
  // "{framesSent} frames sent, {sendErrors} send errors"
  std::string statsText() const;
  Counters counters() const;

  // For tests of the id wrap-around.
  void setNextFrameIDForTesting(std::uint32_t id);

 private:
  explicit VideoSender(DatagramFlowPtr flow) : flow_(std::move(flow)) {}
  void completed(bool failed, bool lastFragment, bool keyframe);

  const DatagramFlowPtr flow_;
  mutable std::mutex lock_;
  Counters counters_;
  KeyframeGate keyframes_;
  VideoRateController rate_;
};

}  // namespace corvalin
