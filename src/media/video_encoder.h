#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "media/video_packet.h"
#include "picture/nv12_frame.h"
#include "support/result.h"

namespace corvalin {

// Average bit rate for a picture size: C = width × height × 60 × 0.12 (0.12
// bit per pixel per frame at 60 frames per second); at least 16,000,000,
// at most 80,000,000, the fraction cut off.
std::int64_t videoBitRate(int width, int height);

// Which codecs the encoder may use. HEVC runs in real time only on a
// hardware encoder; libx265 is used only when asked for explicitly.
//   automatic: hardware HEVC, hardware H.264, libx264
//   hevc:      hardware HEVC, libx265, hardware H.264, libx264
//   h264:      hardware H.264, libx264 (no fall-back message)
enum class EncoderPreference { automatic, hevc, h264 };

// From the environment variable CORVALIN_ENCODER ("hevc" or "h264";
// anything else, or unset, means automatic).
EncoderPreference encoderPreferenceFromEnvironment();

struct VideoEncoderOptions {
  EncoderPreference preference = encoderPreferenceFromEnvironment();
  // Replaces videoBitRate(width, height); for measurements only.
  std::optional<std::int64_t> bitRate;
};

// Encodes NV12 pictures of one fixed size into VideoPackets: real-time,
// low-latency rate control at the average bit rate above, expected 60
// frames per second, no frame reordering, a key frame at least every
// 10 seconds, HEVC Main or H.264 High.
//
// The rate may be lowered while streaming (setBitRate, never above the one
// it opened with). A buffer of kBufferTime at the current rate bounds any
// one frame, so a key frame shrinks with the rate: on a narrow or lossy
// path it is fewer datagrams, and more often arrives whole. libx264 takes
// a new rate between frames; an encoder that does not keeps its first.
//
// `encode` is called on the capture queue and returns at once; the work
// runs on the encoder's own thread, which also calls `onPacket`, once per
// encoded frame, in order. Frames the encoder fails produce no call. If the
// encoder falls behind, only the newest picture waits: an older waiting one
// is dropped (its forced key frame passes to the newer one).
//
// Destroying the encoder invalidates it: no packet is delivered once the
// destructor has returned (if it runs on another thread it waits for a
// delivery in progress, so `onPacket` must not wait for the thread that
// destroys the encoder; destroying it from inside `onPacket` is allowed).
class VideoEncoder {
 public:
  using PacketHandler = std::function<void(VideoPacket packet)>;

  struct Stats {
    std::uint64_t framesSubmitted = 0;
    std::uint64_t framesDropped = 0;  // waiting pictures dropped because the encoder was behind
    std::uint64_t framesFailed = 0;   // rejected by the codec
    std::uint64_t packetsDelivered = 0;
  };

  // Fails when no encoder can be opened, or for sizes that are not even
  // and positive. Logs "HEVC encoder unavailable, using H.264" when HEVC
  // was wanted and H.264 is used.
  static Result<std::unique_ptr<VideoEncoder>> create(int width, int height, PacketHandler onPacket,
                                                      VideoEncoderOptions options = {});
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  bool isHEVC() const { return isHEVC_; }
  // The libavcodec encoder in use ("libx264", "hevc_vaapi", ...).
  const std::string& encoderName() const { return encoderName_; }
  // The rate it opened with: the most it uses.
  std::int64_t bitRate() const { return bitRate_; }

  // How much of the rate one frame may take at most (its rate-control
  // buffer): a key frame at 16 Mbit/s is at most 100 kB, at 1 Mbit/s 6.25 kB.
  static constexpr std::chrono::milliseconds kBufferTime{50};

  // The target for the frames encoded from now on, between 1 bit/s and
  // bitRate(). Any thread.
  void setBitRate(std::int64_t bitRate);
  std::int64_t targetBitRate() const;

  // Queues one picture. A picture of another size is ignored.
  void encode(Nv12Frame frame, std::chrono::microseconds presentationTime, bool forceKeyframe);

  Stats stats() const;

 private:
  struct Worker;
  VideoEncoder() = default;

  int width_ = 0;
  int height_ = 0;
  bool isHEVC_ = false;
  std::string encoderName_;
  std::int64_t bitRate_ = 0;
  std::shared_ptr<Worker> worker_;
  std::thread thread_;
};

}  // namespace corvalin
