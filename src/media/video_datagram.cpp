#include "media/video_datagram.h"

namespace corvalin {

std::size_t fragmentPayloadSize(std::optional<std::size_t> usable) {
  if (!usable || *usable == 0) return 1190;
  if (*usable <= 256) return 246;
  if (*usable <= 1400) return *usable - kFragmentHeaderSize;
  return kMaxFragmentPayload;
}

void writeFragmentHeader(const FragmentHeader& h, std::uint8_t* out) {
  out[0] = kFragmentVersion;
  out[1] = h.isKeyframe ? 1 : 0;
  out[2] = static_cast<std::uint8_t>(h.frameID >> 24);
  out[3] = static_cast<std::uint8_t>(h.frameID >> 16);
  out[4] = static_cast<std::uint8_t>(h.frameID >> 8);
  out[5] = static_cast<std::uint8_t>(h.frameID);
  out[6] = static_cast<std::uint8_t>(h.index >> 8);
  out[7] = static_cast<std::uint8_t>(h.index);
  out[8] = static_cast<std::uint8_t>(h.count >> 8);
  out[9] = static_cast<std::uint8_t>(h.count);
}

std::optional<FragmentHeader> parseFragmentHeader(BytesView d) {
  if (d.size() < kFragmentHeaderSize || d[0] != kFragmentVersion || d[1] > 1) return std::nullopt;
  FragmentHeader h;
  h.isKeyframe = d[1] == 1;
  h.frameID = (std::uint32_t{d[2]} << 24) | (std::uint32_t{d[3]} << 16) | (std::uint32_t{d[4]} << 8) | d[5];
  h.index = static_cast<std::uint16_t>((d[6] << 8) | d[7]);
  h.count = static_cast<std::uint16_t>((d[8] << 8) | d[9]);
  if (h.count == 0 || h.index >= h.count) return std::nullopt;
  return h;
}

}  // namespace corvalin
