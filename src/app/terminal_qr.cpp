#include "app/terminal_qr.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace corvalin {

namespace {
struct QRcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
constexpr int kQuietZone = 2;
}  // namespace

Result<std::string> renderTerminalQR(const std::string& text) {
  std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
  if (!code) return Error{"QR", errno, std::string("cannot make a QR code: ") + std::strerror(errno)};
  const int width = code->width;
  auto dark = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= width) return false;
    return (code->data[y * width + x] & 1) != 0;
  };
  std::string out;
  for (int y = -kQuietZone; y < width + kQuietZone; y += 2) {
    out += "\x1b[47m\x1b[30m";  // light background, dark foreground
    for (int x = -kQuietZone; x < width + kQuietZone; ++x) {
      const bool top = dark(x, y), bottom = dark(x, y + 1);
      if (top && bottom)
        out += "\u2588";
      else if (top)
        out += "\u2580";
      else if (bottom)
        out += "\u2584";
      else
        out += " ";
    }
    out += "\x1b[0m\n";
  }
  return out;
}

}  // namespace corvalin
