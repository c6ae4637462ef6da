#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/video_packet.h"
#include "support/result.h"

namespace corvalin {

// One decoded picture, copied out of the decoder: 8-bit 4:2:0 planes
// (Y full size, U and V half size in each direction), rows packed.
struct DecodedFrame {
  int width = 0;
  int height = 0;
  Bytes y, u, v;
};

// Decodes reassembled VideoPackets (device side): each packet is turned
// back into Annex B, with its parameter sets in front when it is a key
// frame, and fed to libavcodec with no output delay. The codec follows the
// packets: a packet of the other codec starts a new decoder.
//
// Belongs to one queue (the device's video queue); not thread-safe.
class VideoDecoder {
 public:
  struct Options {
    // Decode on the GPU through VAAPI when a render node opens; software
    // otherwise, and for good once a picture fails to come back from it.
    bool hardware = false;
    // The DRM node to open; the first render node when unset.
    std::optional<std::string> renderNode;
  };
  VideoDecoder();
  explicit VideoDecoder(Options options);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // The pictures this packet completes (normally exactly one). Errors for a
  // malformed packet or one the codec rejects; the decoder stays usable and
  // recovers at the next key frame.
  Result<std::vector<DecodedFrame>> decode(const VideoPacket& packet);
  // Opens the decoder for a codec ahead of the first packet, so the first
  // picture does not wait for it.
  Result<void> prepare(bool isHEVC);
  // What decodes, for people: "H.264 (VAAPI)" or "HEVC (software)" (the kind
  // of the last picture); empty before the first one.
  std::string name() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The packet as an Annex B access unit: parameter sets (key frames) then
// the coded units, each behind a 4-byte start code. Fails when `avcc` is
// not well formed.
Result<Bytes> annexBAccessUnit(const VideoPacket& packet);

}  // namespace corvalin
