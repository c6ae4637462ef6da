#pragma once

#include <filesystem>

namespace corvalin::bench {

// Writes an XDG data folder with `count` applications into `root`:
// root/applications/*.desktop and an hicolor theme under root/icons, every
// other application with an SVG icon, the others with a 256 x 256 PNG (drawn
// from a similar SVG). Icons are gradient-filled rounded squares with a
// symbol, like typical application icons.
void writeBenchTree(const std::filesystem::path& root, int count);

}  // namespace corvalin::bench
