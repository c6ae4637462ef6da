#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "picture/frame_times.h"
#include "picture/media_error.h"
#include "support/bytes.h"
#include "support/result.h"

namespace corvalin {

// One encoded frame as the encoder hands it out and the device receives it.
struct VideoPacket {
  bool isKeyframe = false;
  bool isHEVC = false;
  // Key frames only: the stream's parameter sets in index order
  // (H.264: SPS, PPS; HEVC: VPS, SPS, PPS). Empty for other frames.
  std::vector<Bytes> parameterSets;
  // The coded frame as NAL units, each preceded by its 4-byte big-endian length.
  Bytes avcc;
  // When the frame passed each stage on the host that encoded it; not part
  // of the record, not compared.
  FrameTimes times;

  friend bool operator==(const VideoPacket& a, const VideoPacket& b) {
    return a.isKeyframe == b.isKeyframe && a.isHEVC == b.isHEVC && a.parameterSets == b.parameterSets &&
           a.avcc == b.avcc;
  }

  // The frame record, the packet's byte form on the wire:
  //   flags (bit 0 keyframe, bit 1 HEVC), N = number of parameter sets,
  //   N × (16-bit big-endian length, bytes), then the avcc bytes to the end.
  // Fails when the packet exceeds the record's limits (more than 255
  // parameter sets, or one longer than 65535 bytes).
  Result<Bytes> serialized() const;
};

inline constexpr std::size_t kMaxParameterSets = 255;
inline constexpr std::size_t kMaxParameterSetSize = 65535;

// Length of the packet's frame record; nullopt beyond the record's limits.
std::optional<std::size_t> frameRecordSize(const VideoPacket& packet);

// Writes the record's head (flags, N and the parameter sets, everything
// before the avcc bytes) into `out`, which must hold
// frameRecordHeadSize(packet) bytes. The packet must be within the limits.
std::size_t frameRecordHeadSize(const VideoPacket& packet);
void writeFrameRecordHead(const VideoPacket& packet, std::uint8_t* out);

// Parses a frame record strictly: reserved flag bits must be clear, every
// parameter set non-empty and inside the record, and the avcc part a
// non-empty sequence of non-empty length-prefixed NAL units that ends
// exactly at the end of the record. Anything else is an error.
Result<VideoPacket> parseFrameRecord(BytesView record);

}  // namespace corvalin
