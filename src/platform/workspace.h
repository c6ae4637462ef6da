#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.h"
#include "support/result.h"

namespace corvalin {

// One application as the system knows it: an installed one (on Linux its
// desktop entry) or a running program that has none (then `location` is its
// executable and the identifier comes from its windows).
struct WorkspaceApp {
  std::string bundleID;  // desktop file ID without ".desktop"; empty when unknown
  std::string name;      // localized display name
  std::filesystem::path location;
  std::vector<std::string> icons;  // icon references, best first: absolute paths or theme names

  friend bool operator==(const WorkspaceApp&, const WorkspaceApp&) = default;
};

// A running application: its process and what it is.
struct RunningApp {
  int pid = 0;
  WorkspaceApp app;

  friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

// Error domain of workspace failures (launch errors carry the platform's text).
inline constexpr const char* kWorkspaceErrorDomain = "Workspace";

// The applications of this computer: installed ones, running ones, their
// icons; launching, activating and asking them to quit.
//
// Threading: every operation may be called from any thread, several at once;
// implementations keep no state that needs a particular queue. `open`,
// `installedApps` and `renderIcon` block (file system, process start), so
// callers keep them off the main queue and session queues when they can.
class Workspace {
 public:
  virtual ~Workspace() = default;

  // Installed applications in scan order, each identifier once (the first
  // location wins), without hidden ones.
  virtual std::vector<WorkspaceApp> installedApps() = 0;

  // Applications with a regular window, without this process, in the
  // system's order (the order their windows appeared).
  virtual std::vector<RunningApp> runningApps() = 0;

  // The installed application with this identifier, else a running one that
  // has it; nothing when no application is registered under it.
  virtual std::optional<WorkspaceApp> findApp(std::string_view bundleID) = 0;

  // The application's icon rendered to a 128 x 128 RGBA PNG; nothing when no
  // icon is found or it cannot be rendered.
  virtual std::optional<Bytes> renderIcon(const WorkspaceApp& app) = 0;

  // Starts the application, or brings an instance that runs already to the
  // front; returns that instance. A program this workspace started a moment
  // ago and that has shown no window yet counts as running: it is returned
  // again rather than started twice. Launch failures carry the platform's
  // text.
  virtual Result<RunningApp> open(const WorkspaceApp& app) = 0;

  // The processes whose windows belong to `instance` (as `open` returned
  // it): its own process, processes recognised as the same application by
  // the rules of `runningApps`, and processes the launched one started, also
  // after it has exited (wrapper launchers: scripts, sandbox runners, apps
  // that fork and exit). The instance's own process first, no duplicates.
  virtual std::vector<int> windowOwners(const RunningApp& instance) = 0;

  // Brings every window of the process to the front; false when it has none
  // or the window system refused.
  virtual bool activate(int pid) = 0;

  // The process owning the active window, if any.
  virtual std::optional<int> frontmostPid() = 0;

  // Politely asks every running instance of the application to quit (as a
  // user closing its windows would); never kills. Returns how many windows
  // were asked to close.
  virtual int quit(std::string_view bundleID) = 0;
};

}  // namespace corvalin
