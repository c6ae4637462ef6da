#include "viewer/stream_status.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace corvalin::viewer {

namespace {

std::string printed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Control characters from the host would move the text around: drop them.
std::string safe(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) continue;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

std::string statusText(const StreamFigures& figures) {
  std::string text = printed("%.0f fps", figures.fps) + " · ";
  if (figures.delayMillis) text += printed("≈ %.0f ms delay", *figures.delayMillis) + " · ";
  // What would round to "1000 kbit/s" reads as megabits.
  text += figures.kbps >= 999.5 ? printed("%.1f Mbit/s", figures.kbps / 1000) : printed("%.0f kbit/s", figures.kbps);
  text += " · " + std::to_string(figures.lost) + " lost";
  if (!figures.decoder.empty()) text += " · " + safe(figures.decoder);
  return text;
}

std::string stoppedText(const std::optional<std::string>& reason) {
  const std::string shown = reason ? safe(*reason) : std::string();
  if (shown.empty()) return "The stream ended.";
  return "The stream ended: " + shown;
}

std::int64_t ClickCounter::press(int button, int x, int y, std::int64_t nowMillis) {
  const bool continues = count_ > 0 && button == button_ && nowMillis - at_ <= interval_ && std::abs(x - x_) <= slop_ &&
                         std::abs(y - y_) <= slop_;
  count_ = continues ? count_ + 1 : 1;
  button_ = button;
  x_ = x;
  y_ = y;
  at_ = nowMillis;
  return count_;
}

}  // namespace corvalin::viewer
