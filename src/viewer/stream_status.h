#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvalin::viewer {

// What the status line shows, measured over the last second or so.
struct StreamFigures {
  double fps = 0;
  double kbps = 0;
  std::uint64_t lost = 0;             // frames given up since the stream began
  std::optional<double> delayMillis;  // DelayEstimate
  std::string decoder;                // VideoDecoder::name()
};

// "60 fps · ≈ 14 ms delay · 4.2 Mbit/s · 3 lost · H.264 (software)" (bit
// rates under 1 Mbit/s in kbit/s; the delay and the decoder once known).
std::string statusText(const StreamFigures& figures);

// What a stopped stream tells the person: the host's reason (made safe to
// show), or a plain sentence when it gave none.
std::string stoppedText(const std::optional<std::string>& reason);

// Counts presses into single, double and triple clicks: a press of the same
// button within `interval` of the last and within `slop` pixels of it
// continues the count.
class ClickCounter {
 public:
  ClickCounter(std::int64_t intervalMillis, int slop) : interval_(intervalMillis), slop_(slop) {}
  std::int64_t press(int button, int x, int y, std::int64_t nowMillis);

 private:
  std::int64_t interval_;
  int slop_;
  int button_ = -1;
  int x_ = 0, y_ = 0;
  std::int64_t at_ = 0;
  std::int64_t count_ = 0;
};

}  // namespace corvalin::viewer
