#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/bytes.h"

// NAL-unit helpers: encoders emit Annex B byte streams (start codes), the
// wire carries length-prefixed units (4-byte big-endian length each) with
// the parameter sets apart, and decoders and files want Annex B again.
namespace corvalin {

// The NAL units of an Annex B byte stream, without their start codes and
// without trailing zero bytes. Bytes before the first start code are skipped.
std::vector<BytesView> splitAnnexB(BytesView stream);

// The units of a length-prefixed buffer; nullopt when a length is zero or
// runs past the end (the buffer must end exactly after the last unit).
std::optional<std::vector<BytesView>> splitLengthPrefixed(BytesView buffer);

// The NAL unit type from the unit's first byte(s); -1 for an empty unit.
int nalUnitType(BytesView unit, bool hevc);

// Rank of a parameter set in index order (H.264: SPS 0, PPS 1; HEVC: VPS 0,
// SPS 1, PPS 2), or nullopt for every other unit type.
std::optional<int> parameterSetRank(BytesView unit, bool hevc);

bool isAccessUnitDelimiter(BytesView unit, bool hevc);

void appendLengthPrefixed(Bytes& out, BytesView unit);
void appendAnnexB(Bytes& out, BytesView unit);

// One encoded access unit taken apart: the parameter sets it carries (in
// index order) and the other units in length-prefixed form. Access-unit
// delimiters are dropped.
struct SplitAccessUnit {
  std::vector<Bytes> parameterSets;
  Bytes avcc;
};
SplitAccessUnit splitAccessUnit(BytesView annexB, bool hevc);

// The Annex B form of a frame for a decoder or a file: the parameter sets
// (when given) followed by the length-prefixed units of `avcc`. Returns
// false, leaving `out` unchanged, when `avcc` is not well formed.
bool appendAnnexBFrame(Bytes& out, const std::vector<Bytes>& parameterSets, BytesView avcc);

}  // namespace corvalin
