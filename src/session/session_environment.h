#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/message_types.h"
#include "protocol/transport.h"
#include "session/session_platform.h"

namespace corvalin {

class VideoSender;

// Everything a client session asks of this computer, behind one port: the
// application catalog, the screens, the virtual display stage, the host
// name, quitting applications, the video sender on a datagram flow and the
// per-session platform objects it streams with. The server hands each
// session one environment; unit tests hand it a fake.
//
// Threading is stated per operation; the session respects it.
class SessionEnvironment {
 public:
  virtual ~SessionEnvironment() = default;

  // The name this computer shows to devices (`welcome`); nothing when it
  // has none. Any thread; may read a small file.
  virtual std::optional<std::string> hostName() = 0;

  // The application list as the catalog makes it (with icons). Slow: called
  // on a work queue, never on the main queue or a session queue.
  virtual std::vector<AppInfo> listApps() = 0;

  // The screens in the system's order, each with its display number. Main
  // queue only.
  virtual std::vector<DisplayInfo> screens() = 0;

  // The display number of the 2x virtual display while it exists. Main
  // queue only.
  virtual std::optional<std::uint32_t> virtualDisplayID() = 0;

  // Asks every running instance of the application to quit; nothing when
  // none runs. Main queue only.
  virtual void quitApplication(const std::string& bundleID) = 0;

  // Hands the removal of the virtual display to the stage without waiting
  // for it. Any thread.
  virtual void removeVirtualDisplay() = 0;

  // A video sender on the session's datagram flow. Session queue.
  virtual std::shared_ptr<VideoSender> makeVideoSender(DatagramFlowPtr flow) = 0;

  // The objects one new session streams with (its own keep-awake assertion
  // among them). Called once per session, on any thread.
  virtual SessionPlatform makeSessionPlatform() = 0;
};

using SessionEnvironmentPtr = std::shared_ptr<SessionEnvironment>;

}  // namespace corvalin
