#include "media/video_packet.h"

#include <cstring>
#include <optional>

#include "media/nal_units.h"
#include "picture/media_error.h"

namespace corvalin {

namespace {

Error malformed(const char* what) {
  return mediaError(MediaError::malformedRecord, std::string("malformed frame record: ") + what);
}

bool withinLimits(const VideoPacket& packet) {
  if (packet.parameterSets.size() > kMaxParameterSets) return false;
  for (const Bytes& set : packet.parameterSets) {
    if (set.size() > kMaxParameterSetSize) return false;
  }
  return true;
}

}  // namespace

std::size_t frameRecordHeadSize(const VideoPacket& packet) {
  std::size_t size = 2;
  for (const Bytes& set : packet.parameterSets) size += 2 + set.size();
  return size;
}

void writeFrameRecordHead(const VideoPacket& packet, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>((packet.isKeyframe ? 1 : 0) | (packet.isHEVC ? 2 : 0));
  out[1] = static_cast<std::uint8_t>(packet.parameterSets.size());
  std::uint8_t* at = out + 2;
  for (const Bytes& set : packet.parameterSets) {
    at[0] = static_cast<std::uint8_t>(set.size() >> 8);
    at[1] = static_cast<std::uint8_t>(set.size());
    if (!set.empty()) std::memcpy(at + 2, set.data(), set.size());
    at += 2 + set.size();
  }
}

std::optional<std::size_t> frameRecordSize(const VideoPacket& packet) {
  if (!withinLimits(packet)) return std::nullopt;
  return frameRecordHeadSize(packet) + packet.avcc.size();
}

Result<Bytes> VideoPacket::serialized() const {
  const auto size = frameRecordSize(*this);
  if (!size) return mediaError(MediaError::recordTooLarge, "packet exceeds the frame record's limits");
  Bytes record(*size);
  writeFrameRecordHead(*this, record.data());
  if (!avcc.empty()) std::memcpy(record.data() + frameRecordHeadSize(*this), avcc.data(), avcc.size());
  return record;
}

Result<VideoPacket> parseFrameRecord(BytesView record) {
  if (record.size() < 2) return malformed("shorter than its head");
  const std::uint8_t flags = record[0];
  if (flags & ~0x03u) return malformed("reserved flag bits set");
  VideoPacket packet;
  packet.isKeyframe = (flags & 1) != 0;
  packet.isHEVC = (flags & 2) != 0;
  const std::size_t count = record[1];
  std::size_t at = 2;
  packet.parameterSets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (record.size() - at < 2) return malformed("parameter set length missing");
    const std::size_t length = (std::size_t{record[at]} << 8) | record[at + 1];
    at += 2;
    if (length == 0) return malformed("empty parameter set");
    if (record.size() - at < length) return malformed("parameter set runs past the end");
    packet.parameterSets.emplace_back(record.begin() + at, record.begin() + at + length);
    at += length;
  }
  const BytesView avcc = record.subspan(at);
  const auto units = splitLengthPrefixed(avcc);
  if (!units) return malformed("coded frame is not a sequence of length-prefixed NAL units");
  if (units->empty()) return malformed("no coded frame");
  packet.avcc.assign(avcc.begin(), avcc.end());
  return packet;
}

}  // namespace corvalin
