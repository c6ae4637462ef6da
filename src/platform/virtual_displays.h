#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/result.h"

namespace corvalin {

// One virtual display; it exists as long as this object lives.
class VirtualDisplay {
 public:
  virtual ~VirtualDisplay() = default;
  // Never 0 on a live display.
  virtual std::uint32_t displayID() const = 0;
  // Called, on a thread of the platform's choosing, when the platform ends
  // the display on its own. Replacing or clearing it is thread-safe.
  virtual void setOnTerminated(std::function<void()> handler) = 0;
};

// Creates invisible virtual displays that run at 2x. Once created, a virtual
// display shows up in WindowSystem::screens() under its display ID.
class VirtualDisplays {
 public:
  virtual ~VirtualDisplays() = default;

  // Why virtual displays cannot be made here, or none when they can.
  virtual std::optional<std::string> unavailableReason() = 0;

  // A display named `name` with one mode of width × height points; hiDPI
  // doubles the pixels. Errors carry the text to log.
  virtual Result<std::unique_ptr<VirtualDisplay>> create(const std::string& name, std::uint32_t width,
                                                         std::uint32_t height, bool hiDPI) = 0;

  // Switches the display to its mode of width × height points at pixelWidth
  // pixels across; nothing when there is no such mode.
  virtual void switchMode(std::uint32_t displayID, std::uint32_t width, std::uint32_t height,
                          std::uint32_t pixelWidth) = 0;
};

}  // namespace corvalin
