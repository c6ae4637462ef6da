#pragma once

#include <vector>

#include "picture/nv12_frame.h"

namespace corvalin::bench {

// Screen-like NV12 pictures for encoder measurements: a gradient desktop, a
// terminal window full of glyph-like detail that scrolls one text line
// every 4 frames, and a second window sliding across it. `count` distinct
// pictures, to be cycled.
std::vector<Nv12Frame> desktopPictures(int width, int height, int count);

}  // namespace corvalin::bench
