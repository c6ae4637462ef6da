#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/annex_b_writer.h"
#include "media/video_decoder.h"
#include "media/video_reassembler.h"
#include "support/bytes.h"
#include "support/dispatch/serial_queue.h"
#include "support/dispatch/system_scheduler.h"

namespace corvalin::device {

// CLOCK_MONOTONIC in nanoseconds: the clock the host's test windows paint.
std::int64_t monotonicNanos();

// When one picture's steps happened on this device (CLOCK_MONOTONIC, ns):
// its frame's first and last datagram, and its decode.
struct PictureTimes {
  std::int64_t firstDatagramNanos = 0;
  std::int64_t lastDatagramNanos = 0;
  std::int64_t decodeStartNanos = 0;
  std::int64_t decodedNanos = 0;
};

// The device's video path: reassembles datagrams into frames (giving up
// stalled ones every 100 ms), records them, decodes them with no delay and
// keeps the last picture and the counts.
//
// Queue: its own "device.video" queue; `receive` may be called from any
// thread. The other operations are thread-safe.
class VideoReceiver {
 public:
  struct Options {
    std::optional<std::string> record;  // Annex B file
    bool frameLines = false;            // one JSON line per decoded picture on `out`
    std::FILE* out = stdout;
    std::mutex* printLock = nullptr;  // shared with whoever else prints on `out`
    // Each decoded picture as it comes, on the video queue (a viewer
    // converts it there, once, for its screen).
    std::function<void(const DecodedFrame&, const PictureTimes&)> onPicture;
    // Decode on the GPU where one can (VideoDecoder::Options::hardware).
    bool hardwareDecoding = false;
  };
  struct Stats {
    std::uint64_t received = 0;   // frames reassembled
    std::uint64_t decoded = 0;    // pictures decoded
    std::uint64_t lost = 0;       // frames given up
    std::uint64_t bytes = 0;      // coded bytes of the received frames
    std::int64_t firstNanos = 0;  // first and last decoded picture
    std::int64_t lastNanos = 0;
    std::int64_t openNanos = 0;  // when the first open was sent
    std::string problem;         // the first recording or decoding error
    std::string decoder;         // VideoDecoder::name() of the last picture
  };

  static Result<std::unique_ptr<VideoReceiver>> create(Options options);

  // Pictures and coded bits per second over the time the stream ran, from
  // its first picture to `endNanos` (when it stopped). A window that does
  // not change sends few pictures: the rate counts that time too, so two
  // pictures a few milliseconds apart do not make hundreds per second.
  // Zero with fewer than two pictures or under a second of streaming: too
  // little to tell.
  struct Rate {
    double fps = 0;
    double kbps = 0;
  };
  ~VideoReceiver();

  void receive(Bytes datagram);
  // Notes when the first `open` left, so the time to its first picture can
  // be told.
  void markOpen();
  // True at most every 250 ms while frames were lost and no key frame came.
  bool takeKeyframeRequest();
  Stats stats() const;
  std::optional<DecodedFrame> lastPicture() const;

 private:
  explicit VideoReceiver(Options options);
  void handleFrame(std::uint32_t id, const VideoPacket& packet);

  static constexpr std::size_t kMaxFramesTimed = 64;

  Options options_;
  std::shared_ptr<SerialQueue> queue_ = SerialQueue::create("device.video");
  SystemScheduler scheduler_;
  Timer expireTimer_;

  // Video queue only.
  VideoReassembler reassembler_;
  VideoDecoder decoder_;
  std::unique_ptr<AnnexBWriter> writer_;
  std::int64_t arrivedNanos_ = 0;
  bool datagramsSeen_ = false;
  std::map<std::uint32_t, std::int64_t> firstArrival_;  // frame id → its first datagram (ns)
  std::uint64_t nextIndex_ = 0;

  mutable std::mutex lock_;  // guards what follows
  Stats stats_;
  std::optional<DecodedFrame> last_;
  bool wantsKeyframe_ = false;
  KeyframeRequestThrottle throttle_;
};

VideoReceiver::Rate streamRate(const VideoReceiver::Stats& stats, std::int64_t endNanos);

}  // namespace corvalin::device
