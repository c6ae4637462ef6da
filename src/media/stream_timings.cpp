#include "media/stream_timings.h"

#include <cstdio>

namespace corvalin {

void StreamTimings::record(const FrameTimes& t, std::int64_t sent) {
  std::lock_guard guard(lock_);
  ++frames_;
  // A stage is counted only when both of its ends were stamped.
  if (t.changed && t.captured) capture_.record(t.captured - t.changed);
  if (t.captured && t.converted) convert_.record(t.converted - t.captured);
  if (t.converted && t.encoded) encode_.record(t.encoded - t.converted);
  if (t.encoded && sent) send_.record(sent - t.encoded);
}

std::uint64_t StreamTimings::frames() const {
  std::lock_guard guard(lock_);
  return frames_;
}

std::string StreamTimings::summary() const {
  std::lock_guard guard(lock_);
  std::string text = std::to_string(frames_) + " frames";
  const std::pair<const char*, const StageHistogram*> stages[] = {
      {"capture", &capture_}, {"convert", &convert_}, {"encode", &encode_}, {"send", &send_}};
  bool first = true;
  for (const auto& [name, histogram] : stages) {
    if (histogram->count() == 0) continue;
    char part[96];
    std::snprintf(part, sizeof part, ", %s p50 %.1f / p99 %.1f%s", name, histogram->percentileMs(0.5),
                  histogram->percentileMs(0.99), first ? " ms" : "");
    text += part;
    first = false;
  }
  return text;
}

}  // namespace corvalin
