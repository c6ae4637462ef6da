#pragma once

#include <cstdint>
#include <string>

#include "media/video_encoder.h"
#include "picture/av_handles.h"
#include "support/result.h"

// Internal to the video encoder: picks and opens a libavcodec encoder.
namespace corvalin::encoder_backend {

struct OpenedCodec {
  av::CodecContextPtr context;
  // Hardware encoders that take only device surfaces (VAAPI): the pool to
  // upload NV12 pictures into. Empty for encoders that take NV12 directly.
  av::BufferPtr hardwareFrames;
  // Encoders without NV12 input (libx265) take planar 4:2:0 instead.
  bool needsPlanarInput = false;
  bool isHEVC = false;
  std::string name;
  // True when HEVC was among the wanted codecs but H.264 is used.
  bool fellBackToH264 = false;
};

// The average rate, the most any stretch may take and the buffer that
// bounds one frame (VideoEncoder::kBufferTime at that rate). Before open,
// or between frames (libx264 reconfigures itself on the next one).
void setRate(AVCodecContext* context, std::int64_t bitRate);

Result<OpenedCodec> open(int width, int height, std::int64_t bitRate, EncoderPreference preference);

}  // namespace corvalin::encoder_backend
