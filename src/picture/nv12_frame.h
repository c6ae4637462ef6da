#pragma once

#include <cstdint>
#include <memory>

#include "picture/frame_times.h"
#include "support/result.h"

struct AVFrame;

namespace corvalin {

// One picture in NV12 (a full-size Y plane, then one half-size plane of
// interleaved U and V), the encoder's input format. Pictures of this system
// are BT.601 limited range, what the converter produces; the encoder
// signals that colour description in the stream.
//
// A cheap handle: copies share the same reference-counted pixels, so a
// frame can be handed to the encoder's thread without copying. Fill it
// before handing it on; it is not written afterwards.
class Nv12Frame {
 public:
  // Width and height must be even and positive.
  static Result<Nv12Frame> allocate(int width, int height);
  // Wraps a frame that already holds NV12 pixels (shares its buffers).
  static Result<Nv12Frame> wrap(const AVFrame& frame);

  int width() const;
  int height() const;
  std::uint8_t* luma() const;
  int lumaStride() const;
  std::uint8_t* chroma() const;
  int chromaStride() const;

  const AVFrame* avFrame() const { return frame_.get(); }

  // When this picture passed each stage (measurement only; copies carry
  // their own).
  FrameTimes& times() { return times_; }
  const FrameTimes& times() const { return times_; }

 private:
  explicit Nv12Frame(std::shared_ptr<AVFrame> frame) : frame_(std::move(frame)) {}
  std::shared_ptr<AVFrame> frame_;
  FrameTimes times_;
};

}  // namespace corvalin
