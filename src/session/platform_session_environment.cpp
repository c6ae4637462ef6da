#include "session/platform_session_environment.h"

#include <cmath>

#include "catalog/app_catalog.h"
#include "media/video_sender.h"
#include "placement/display_awake.h"
#include "placement/virtual_stage.h"
#include "platform/capture_source.h"
#include "platform/display_power.h"
#include "platform/input_sink.h"
#include "platform/window_system.h"
#include "platform/workspace.h"
#include "session/host_name.h"
#include "support/dispatch/queue_check.h"

namespace corvalin {

PlatformSessionEnvironment::PlatformSessionEnvironment(Parts parts) : parts_(std::move(parts)) {}

std::optional<std::string> PlatformSessionEnvironment::hostName() {
  return localHostName(parts_.machineInfo);
}

std::vector<AppInfo> PlatformSessionEnvironment::listApps() {
  return parts_.catalog->listApps();
}

std::vector<DisplayInfo> PlatformSessionEnvironment::screens() {
  CORVALIN_DCHECK_ON(parts_.main);
  std::vector<DisplayInfo> displays;
  if (!parts_.windows) return displays;  // no window system: no displays to offer
  for (const auto& screen : parts_.windows->screens()) {
    // Sizes in whole points, cut toward zero.
    displays.push_back(DisplayInfo{screen.displayID, screen.name,
                                   static_cast<std::int64_t>(std::trunc(screen.frame.width)),
                                   static_cast<std::int64_t>(std::trunc(screen.frame.height))});
  }
  return displays;
}

std::optional<std::uint32_t> PlatformSessionEnvironment::virtualDisplayID() {
  CORVALIN_DCHECK_ON(parts_.main);
  if (!parts_.stage) return std::nullopt;
  return parts_.stage->displayID();
}

void PlatformSessionEnvironment::quitApplication(const std::string& bundleID) {
  CORVALIN_DCHECK_ON(parts_.main);
  parts_.catalog->workspace().quit(bundleID);
}

void PlatformSessionEnvironment::removeVirtualDisplay() {
  if (parts_.stage) parts_.stage->removeDisplay();
}

std::shared_ptr<VideoSender> PlatformSessionEnvironment::makeVideoSender(DatagramFlowPtr flow) {
  return VideoSender::create(std::move(flow));
}

SessionPlatform PlatformSessionEnvironment::makeSessionPlatform() {
  SessionPlatform platform;
  platform.workspace = parts_.workspace;
  platform.windows = parts_.windows;
  platform.capture = parts_.capture;
  platform.stage = parts_.stage;
  if (parts_.power) platform.awake = std::make_shared<DisplayAwake>(parts_.power);
  if (parts_.makeInput) platform.input = parts_.makeInput();
  platform.encoders = videoEncoderFactory();
  return platform;
}

}  // namespace corvalin
