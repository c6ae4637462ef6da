#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/capture_streamer.h"

namespace corvalin::testing {

// Encoders that record what they were given instead of compressing it.
// `factory()` hands them to a CaptureStreamer; the log of creations and
// encodes is shared by every encoder it made. Thread-safe.
class RecordingEncoders {
 public:
  struct Encode {
    int encoder = 0;  // index of the encoder that got it
    int width = 0;
    int height = 0;
    std::uint8_t firstLuma = 0;
    std::chrono::microseconds time{};
    bool keyframe = false;
  };
  struct Log {
    std::mutex mutex;
    std::vector<std::pair<int, int>> created;  // sizes, in creation order
    std::vector<Encode> encodes;
    int failNextCreations = 0;
    std::vector<PacketCallback> callbacks;  // one per encoder
  };

  EncoderFactory factory() {
    return [log = log_](int width, int height, PacketCallback onPacket) -> Result<std::unique_ptr<FrameEncoder>> {
      std::lock_guard guard(log->mutex);
      if (log->failNextCreations > 0) {
        --log->failNextCreations;
        return Error{"Test", 1, "no encoder"};
      }
      log->created.emplace_back(width, height);
      log->callbacks.push_back(std::move(onPacket));
      return std::unique_ptr<FrameEncoder>(
          std::make_unique<Recorder>(log, static_cast<int>(log->created.size()) - 1, width, height));
    };
  }

  std::vector<std::pair<int, int>> created() const {
    std::lock_guard guard(log_->mutex);
    return log_->created;
  }
  std::vector<Encode> encodes() const {
    std::lock_guard guard(log_->mutex);
    return log_->encodes;
  }
  void failNextCreations(int count) {
    std::lock_guard guard(log_->mutex);
    log_->failNextCreations = count;
  }
  // Delivers a packet through the callback of encoder `index`, as its
  // thread would.
  void emit(int index, VideoPacket packet) {
    PacketCallback callback;
    {
      std::lock_guard guard(log_->mutex);
      callback = log_->callbacks.at(index);
    }
    callback(std::move(packet));
  }

 private:
  class Recorder final : public FrameEncoder {
   public:
    Recorder(std::shared_ptr<Log> log, int index, int width, int height)
        : log_(std::move(log)), index_(index), width_(width), height_(height) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    void encode(Nv12Frame frame, std::chrono::microseconds time, bool keyframe) override {
      std::lock_guard guard(log_->mutex);
      log_->encodes.push_back(Encode{index_, frame.width(), frame.height(), frame.luma()[0], time, keyframe});
    }

   private:
    std::shared_ptr<Log> log_;
    int index_, width_, height_;
  };

  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace corvalin::testing
