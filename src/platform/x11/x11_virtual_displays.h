#pragma once

#include "platform/virtual_displays.h"

namespace corvalin {

// X11 has no per-display scale: a virtual 2x display cannot exist, so the
// sharper-windows feature stays off and its switch is disabled.
class X11VirtualDisplays final : public VirtualDisplays {
 public:
  static constexpr const char* kReason = "X11 has no per-display 2x scale";

  std::optional<std::string> unavailableReason() override { return std::string(kReason); }
  Result<std::unique_ptr<VirtualDisplay>> create(const std::string&, std::uint32_t, std::uint32_t, bool) override {
    return Error{"VirtualDisplay", 1, std::string("Virtual displays aren't available here: ") + kReason};
  }
  void switchMode(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
};

}  // namespace corvalin
