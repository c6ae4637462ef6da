#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "session/session_environment.h"
#include "support/dispatch/queue.h"

namespace corvalin {

class AppCatalog;
class CaptureSource;
class DisplayPower;
class InputSink;
class VirtualStage;
class WindowSystem;
class Workspace;

// The session environment on this computer's real services: the shared app
// catalog (and its workspace for quitting and launching), the window
// system's screens, the process's virtual display stage, the screen capture,
// the display's power management, input and the machine's name. One per server,
// shared by its sessions: each session gets its own keep-awake assertion.
//
// Threading: as SessionEnvironment states; the parts it forwards to are
// callable from the queues it is called on.
class PlatformSessionEnvironment final : public SessionEnvironment {
 public:
  struct Parts {
    QueuePtr main;  // where the main-queue-only operations are called
    std::shared_ptr<AppCatalog> catalog;
    std::shared_ptr<WindowSystem> windows;
    std::shared_ptr<VirtualStage> stage;  // may be null: no sharper windows
    std::filesystem::path machineInfo = "/etc/machine-info";
    std::shared_ptr<Workspace> workspace;    // may be null: nothing can be opened
    std::shared_ptr<CaptureSource> capture;  // may be null: nothing can be streamed
    std::shared_ptr<DisplayPower> power;     // may be null: the display may sleep
    // Each session's own input sink (it releases what that session pressed);
    // empty, or returning null: input is not possible here.
    std::function<std::shared_ptr<InputSink>()> makeInput;
  };

  explicit PlatformSessionEnvironment(Parts parts);

  std::optional<std::string> hostName() override;
  std::vector<AppInfo> listApps() override;
  std::vector<DisplayInfo> screens() override;
  std::optional<std::uint32_t> virtualDisplayID() override;
  void quitApplication(const std::string& bundleID) override;
  void removeVirtualDisplay() override;
  std::shared_ptr<VideoSender> makeVideoSender(DatagramFlowPtr flow) override;
  SessionPlatform makeSessionPlatform() override;

 private:
  Parts parts_;
};

}  // namespace corvalin
