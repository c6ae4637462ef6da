#include "fake_virtual_displays.h"

#include <algorithm>

namespace corvalin::testing {

struct FakeVirtualDisplays::Live {
  std::uint32_t id = 0;
  int switches = 0;
  bool alive = true;
  std::function<void()> onTerminated;
};

namespace {

void dropScreen(FakeWindowSystem& server, std::uint32_t id) {
  std::erase_if(server.screenList(), [id](const Screen& s) { return s.displayID == id; });
}

class FakeDisplay final : public VirtualDisplay {
 public:
  FakeDisplay(FakeVirtualDisplays& owner, std::shared_ptr<FakeWindowSystem> server,
              std::shared_ptr<FakeVirtualDisplays::Live> live)
      : owner_(owner), server_(std::move(server)), live_(std::move(live)) {}
  ~FakeDisplay() override {
    if (!live_->alive) return;  // already ended by the platform
    live_->alive = false;
    dropScreen(*server_, live_->id);
    ++owner_.removed;
    if (owner_.onRemoved) owner_.onRemoved(live_->id);
  }
  std::uint32_t displayID() const override { return live_->id; }
  void setOnTerminated(std::function<void()> handler) override { live_->onTerminated = std::move(handler); }

 private:
  FakeVirtualDisplays& owner_;
  std::shared_ptr<FakeWindowSystem> server_;
  std::shared_ptr<FakeVirtualDisplays::Live> live_;
};

}  // namespace

FakeVirtualDisplays::FakeVirtualDisplays(std::shared_ptr<FakeWindowSystem> server, std::function<TimePoint()> clock)
    : server_(std::move(server)), clock_(std::move(clock)) {}

Result<std::unique_ptr<VirtualDisplay>> FakeVirtualDisplays::create(const std::string& name, std::uint32_t width,
                                                                    std::uint32_t height, bool hiDPI) {
  ++createCalls;
  requests.push_back({name, width, height, hiDPI});
  if (failCreations > 0) {
    --failCreations;
    return Error{"VirtualDisplay", 1, failureText};
  }
  ++created;
  live_ = std::make_shared<Live>();
  live_->id = nextID_++;
  if (appearsAsScreen) {
    Screen screen;
    screen.displayID = live_->id;
    screen.frame = bounds;
    screen.visibleFrame = bounds;
    screen.backingScale = (initialScale >= 2 || switchesUntil2x == 0) ? 2 : initialScale;
    screen.name = name;
    server_->screenList().push_back(screen);
  }
  return std::unique_ptr<VirtualDisplay>(std::make_unique<FakeDisplay>(*this, server_, live_));
}

void FakeVirtualDisplays::switchMode(std::uint32_t displayID, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t pixelWidth) {
  if (!live_ || !live_->alive || live_->id != displayID) return;
  if (width != 2560 || height != 1440 || pixelWidth != 5120) return;  // the only mode offered
  switchTimes.push_back(clock_ ? clock_() : TimePoint{});
  ++live_->switches;
  if (switchesUntil2x >= 0 && live_->switches >= switchesUntil2x) {
    for (Screen& s : server_->screenList()) {
      if (s.displayID == displayID) s.backingScale = 2;
    }
  }
}

void FakeVirtualDisplays::terminate() {
  if (!live_ || !live_->alive) return;
  live_->alive = false;
  dropScreen(*server_, live_->id);
  if (live_->onTerminated) live_->onTerminated();
}

std::optional<std::uint32_t> FakeVirtualDisplays::liveID() const {
  if (live_ && live_->alive) return live_->id;
  return std::nullopt;
}

}  // namespace corvalin::testing
