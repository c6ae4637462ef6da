#include "media/nal_units.h"

#include <algorithm>

namespace corvalin {

namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

// Index of the first byte after the next start code (00 00 01) at or after
// `from`, and where that start code begins; npos when there is none.
struct StartCode {
  std::size_t begin;
  std::size_t payload;
};

std::optional<StartCode> nextStartCode(BytesView stream, std::size_t from) {
  for (std::size_t i = from; i + 3 <= stream.size(); ++i) {
    if (stream[i + 2] > 1) {
      i += 2;  // no start code can end before i + 3
      continue;
    }
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) return StartCode{i, i + 3};
  }
  return std::nullopt;
}

BytesView trimTrailingZeros(BytesView unit) {
  std::size_t size = unit.size();
  while (size > 0 && unit[size - 1] == 0) --size;
  return unit.first(size);
}

}  // namespace

std::vector<BytesView> splitAnnexB(BytesView stream) {
  std::vector<BytesView> units;
  auto code = nextStartCode(stream, 0);
  while (code) {
    const auto next = nextStartCode(stream, code->payload);
    const std::size_t end = next ? next->begin : stream.size();
    const BytesView unit = trimTrailingZeros(stream.subspan(code->payload, end - code->payload));
    if (!unit.empty()) units.push_back(unit);
    code = next;
  }
  return units;
}

std::optional<std::vector<BytesView>> splitLengthPrefixed(BytesView buffer) {
  std::vector<BytesView> units;
  std::size_t at = 0;
  while (at < buffer.size()) {
    if (buffer.size() - at < 4) return std::nullopt;
    const std::size_t length = (std::size_t{buffer[at]} << 24) | (std::size_t{buffer[at + 1]} << 16) |
                               (std::size_t{buffer[at + 2]} << 8) | buffer[at + 3];
    at += 4;
    if (length == 0 || buffer.size() - at < length) return std::nullopt;
    units.push_back(buffer.subspan(at, length));
    at += length;
  }
  return units;
}

int nalUnitType(BytesView unit, bool hevc) {
  if (unit.empty()) return -1;
  return hevc ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
}

std::optional<int> parameterSetRank(BytesView unit, bool hevc) {
  const int type = nalUnitType(unit, hevc);
  if (hevc) {
    if (type >= 32 && type <= 34) return type - 32;  // VPS, SPS, PPS
  } else {
    if (type == 7 || type == 8) return type - 7;  // SPS, PPS
  }
  return std::nullopt;
}

bool isAccessUnitDelimiter(BytesView unit, bool hevc) {
  return nalUnitType(unit, hevc) == (hevc ? 35 : 9);
}

void appendLengthPrefixed(Bytes& out, BytesView unit) {
  const std::size_t n = unit.size();
  const std::uint8_t length[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.insert(out.end(), length, length + 4);
  out.insert(out.end(), unit.begin(), unit.end());
}

void appendAnnexB(Bytes& out, BytesView unit) {
  out.insert(out.end(), kStartCode, kStartCode + 4);
  out.insert(out.end(), unit.begin(), unit.end());
}

SplitAccessUnit splitAccessUnit(BytesView annexB, bool hevc) {
  SplitAccessUnit result;
  std::vector<std::pair<int, BytesView>> sets;
  result.avcc.reserve(annexB.size() + 16);
  for (const BytesView unit : splitAnnexB(annexB)) {
    if (isAccessUnitDelimiter(unit, hevc)) continue;
    if (const auto rank = parameterSetRank(unit, hevc)) {
      sets.emplace_back(*rank, unit);
      continue;
    }
    appendLengthPrefixed(result.avcc, unit);
  }
  // Index order; units of one kind keep the order the encoder gave them.
  std::stable_sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [rank, unit] : sets) result.parameterSets.emplace_back(unit.begin(), unit.end());
  return result;
}

bool appendAnnexBFrame(Bytes& out, const std::vector<Bytes>& parameterSets, BytesView avcc) {
  const auto units = splitLengthPrefixed(avcc);
  if (!units) return false;
  for (const Bytes& set : parameterSets) appendAnnexB(out, set);
  for (const BytesView unit : *units) appendAnnexB(out, unit);
  return true;
}

}  // namespace corvalin
