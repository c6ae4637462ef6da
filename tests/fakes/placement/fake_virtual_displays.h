#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_window_system.h"
#include "platform/virtual_displays.h"
#include "support/dispatch/scheduler.h"

namespace corvalin::testing {

// Scripted virtual displays: a created display shows up as a screen of the
// fake window system (at `bounds`), at 1x or 2x as scripted, and leaves it
// when destroyed. Single-threaded.
class FakeVirtualDisplays final : public VirtualDisplays {
 public:
  FakeVirtualDisplays(std::shared_ptr<FakeWindowSystem> server, std::function<TimePoint()> clock = {});

  // ---- script ---------------------------------------------------------------
  std::optional<std::string> reason;  // unavailableReason()
  int failCreations = 0;              // this many create() calls fail first
  std::string failureText = "the display server refused to create the virtual display";
  double initialScale = 2;  // the screen's scale when it appears
  int switchesUntil2x = 1;  // mode switches needed to reach 2x; -1: never
  bool appearsAsScreen = true;
  Rect bounds{1920, 0, 2560, 1440};
  // Called when a display is destroyed (after its screen is gone), e.g. to
  // script where its windows go.
  std::function<void(std::uint32_t id)> onRemoved;

  // ---- records --------------------------------------------------------------
  int createCalls = 0;
  int created = 0;
  int removed = 0;
  std::vector<TimePoint> switchTimes;
  struct Request {
    std::string name;
    std::uint32_t width, height;
    bool hiDPI;
  };
  std::vector<Request> requests;

  // The platform ends the live display on its own.
  void terminate();
  std::optional<std::uint32_t> liveID() const;

  // ---- VirtualDisplays ------------------------------------------------------
  std::optional<std::string> unavailableReason() override { return reason; }
  Result<std::unique_ptr<VirtualDisplay>> create(const std::string& name, std::uint32_t width, std::uint32_t height,
                                                 bool hiDPI) override;
  void switchMode(std::uint32_t displayID, std::uint32_t width, std::uint32_t height,
                  std::uint32_t pixelWidth) override;

  struct Live;

 private:
  std::shared_ptr<FakeWindowSystem> server_;
  std::function<TimePoint()> clock_;
  std::uint32_t nextID_ = 100;
  std::shared_ptr<Live> live_;  // shared with the display object
};

}  // namespace corvalin::testing
