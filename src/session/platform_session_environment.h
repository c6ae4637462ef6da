#pragma once

#include <filesystem>
#include <memory>

#include "session/session_environment.h"

namespace corvalin {

class AppCatalog;
class VirtualStage;
class WindowSystem;

// The session environment on this computer's real services: the shared app
// catalog (and its workspace for quitting), the window system's screens, the
// process's virtual display stage and the machine's name. One per server,
// shared by its sessions: it holds no per-session state.
//
// Threading: as SessionEnvironment states; the parts it forwards to are
// callable from the queues it is called on.
class PlatformSessionEnvironment final : public SessionEnvironment {
 public:
  struct Parts {
    std::shared_ptr<AppCatalog> catalog;
    std::shared_ptr<WindowSystem> windows;
    std::shared_ptr<VirtualStage> stage;  // may be null: no sharper windows
    std::filesystem::path machineInfo = "/etc/machine-info";
  };

  explicit PlatformSessionEnvironment(Parts parts);

  std::optional<std::string> hostName() override;
  std::vector<AppInfo> listApps() override;
  std::vector<DisplayInfo> screens() override;
  std::optional<std::uint32_t> virtualDisplayID() override;
  void quitApplication(const std::string& bundleID) override;
  void removeVirtualDisplay() override;
  std::shared_ptr<VideoSender> makeVideoSender(DatagramFlowPtr flow) override;

 private:
  Parts parts_;
};

}  // namespace corvalin
