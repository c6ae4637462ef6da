#include "desktop_picture.h"

#include <cstdlib>
#include <random>

namespace corvalin::bench {

std::vector<Nv12Frame> desktopPictures(int width, int height, int count) {
  // A page of "text": 8×16 cells, each a random glyph bitmap, tall enough
  // to scroll through.
  constexpr int kCellW = 8, kCellH = 16;
  const int columns = width / kCellW, pageLines = height / kCellH + count;
  std::mt19937 random(1);
  std::vector<std::uint8_t> glyphs(64 * kCellW * kCellH);
  for (auto& g : glyphs) g = (random() % 3 == 0) ? 1 : 0;
  std::vector<std::uint8_t> page(static_cast<std::size_t>(columns) * pageLines);
  for (auto& c : page) c = random() % 5 == 0 ? 0xFF : static_cast<std::uint8_t>(random() % 64);  // 0xFF: blank

  std::vector<Nv12Frame> pictures;
  for (int f = 0; f < count; ++f) {
    auto allocated = Nv12Frame::allocate(width, height);
    if (!allocated) std::abort();
    Nv12Frame frame = *allocated;
    const int scroll = f / 4;
    const int winX = (f * 8) % (width / 2), winY = height / 4, winW = width / 3, winH = height / 3;
    const int termX = width / 10, termY = height / 10, termW = width * 7 / 10, termH = height * 8 / 10;
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = frame.luma() + static_cast<std::ptrdiff_t>(y) * frame.lumaStride();
      for (int x = 0; x < width; ++x) {
        int v = 60 + (x * 60) / width + (y * 40) / height;
        if (x >= termX && x < termX + termW && y >= termY && y < termY + termH) {
          const int tx = x - termX, ty = y - termY;
          const int line = ty / kCellH + scroll, col = tx / kCellW;
          const std::uint8_t glyph = page[static_cast<std::size_t>(line % pageLines) * columns + col % columns];
          v = 24;
          if (glyph != 0xFF && glyphs[glyph * kCellW * kCellH + (ty % kCellH) * kCellW + tx % kCellW]) v = 200;
        }
        if (x >= winX && x < winX + winW && y >= winY && y < winY + winH) v = (y - winY) < 24 ? 90 : 235;
        row[x] = static_cast<std::uint8_t>(v);
      }
    }
    for (int y = 0; y < height / 2; ++y) {
      std::uint8_t* row = frame.chroma() + static_cast<std::ptrdiff_t>(y) * frame.chromaStride();
      for (int x = 0; x < width / 2; ++x) {
        const bool inWindow = 2 * x >= winX && 2 * x < winX + winW && 2 * y >= winY && 2 * y < winY + 24;
        row[2 * x] = static_cast<std::uint8_t>(inWindow ? 160 : 128 + (x * 20) / width);
        row[2 * x + 1] = static_cast<std::uint8_t>(inWindow ? 100 : 128 - (y * 20) / height);
      }
    }
    pictures.push_back(frame);
  }
  return pictures;
}

}  // namespace corvalin::bench
