#pragma once

// Pictures for checking what a device saw against what the X server shows:
// the PNG a device wrote, a window's frame on the screen and the screen's
// own pixels there.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvalin::testing {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  Box inset(int by) const { return {x + by, y + by, width - 2 * by, height - 2 * by}; }
  Box intersect(const Box& other) const;
  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const Box&, const Box&) = default;
};

using Rgb = std::array<double, 3>;
Rgb rgbOf(std::uint32_t value);  // 0xRRGGBB
// The largest difference of one channel.
double channelDistance(const Rgb& a, const Rgb& b);

// 8-bit RGB, rows top to bottom.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;

  Rgb at(int x, int y) const;
  // The mean colour of `box` (clipped to the picture).
  Rgb mean(const Box& box) const;
  // Pixels whose every channel is within `tolerance` of `colour`.
  int count(const Rgb& colour, double tolerance) const;
};

// The picture of an RGB PNG; none when the file is not one.
std::optional<Picture> readPng(const std::filesystem::path& path);

// Mean absolute difference per channel of `picture` against `reference`,
// the reference scaled to the picture's size (nearest pixel).
Rgb meanDifference(const Picture& picture, const Picture& reference);

// A window's place in `frame` (root coordinates) in a picture of that frame
// scaled to `width` x `height`.
Box toPicture(const Box& onRoot, const Box& frame, int width, int height);

// Asks the X server, on a connection of its own, where windows are and what
// the screen shows.
class ScreenProbe {
 public:
  static std::unique_ptr<ScreenProbe> connect(const std::string& display);
  ~ScreenProbe();
  ScreenProbe(const ScreenProbe&) = delete;
  ScreenProbe& operator=(const ScreenProbe&) = delete;

  // The client area in root coordinates.
  std::optional<Box> client(std::uint32_t window);
  // The client area grown by the window manager's frame extents.
  std::optional<Box> frame(std::uint32_t window);
  // What the screen shows there.
  std::optional<Picture> screenshot(const Box& box);

 private:
  ScreenProbe() = default;
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// "role id" lines from a file that corvalin-pattern-window writes: role → window.
std::map<std::string, std::uint32_t> readWindowRoles(const std::filesystem::path& path);

}  // namespace corvalin::testing
