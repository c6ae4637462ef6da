#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/bytes.h"

// The video datagram: a 10-byte fragment header, then one slice of a frame
// record.
//   0: 1 (version)   1: keyframe (1/0)   2–5: frame id (big-endian)
//   6–7: fragment index   8–9: fragment count (1–65535)
namespace corvalin {

inline constexpr std::size_t kFragmentHeaderSize = 10;
inline constexpr std::uint8_t kFragmentVersion = 1;
inline constexpr std::size_t kMaxFragments = 65535;
// The largest payload any path allows (datagrams never exceed 1400 bytes).
inline constexpr std::size_t kMaxFragmentPayload = 1390;

struct FragmentHeader {
  bool isKeyframe = false;
  std::uint32_t frameID = 0;
  std::uint16_t index = 0;
  std::uint16_t count = 0;

  friend bool operator==(const FragmentHeader&, const FragmentHeader&) = default;
};

// Payload bytes per fragment for the flow's usable datagram frame size U:
// unknown or 0 → 1190; 1–256 → 246; 257–1400 → U − 10; above → 1390.
std::size_t fragmentPayloadSize(std::optional<std::size_t> usableDatagramFrameSize);

void writeFragmentHeader(const FragmentHeader& header, std::uint8_t* out);

// The header of a datagram; nullopt when it is shorter than the header, has
// another version, a keyframe byte other than 0 or 1, a count of 0 or an
// index not below the count.
std::optional<FragmentHeader> parseFragmentHeader(BytesView datagram);

}  // namespace corvalin
