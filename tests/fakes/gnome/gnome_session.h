#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvalin::testing {

// A private, headless GNOME Shell session on Wayland for integration tests,
// as tests/fakes/x11 starts Xvfb: its own runtime folder (and HOME inside
// it), a session bus, a stand-in system bus where the machine has none,
// PipeWire and WirePlumber, then GNOME Shell in safe mode with one virtual
// monitor and this project's window-control extension installed and enabled
// before it starts (the shell reads extensions only at start), beside a
// test-only one (`shell-test-controls@corvalin.app`, never shipped) through
// which a test does what a person does in the panel. Xwayland comes with it. Everything it started is ended, by PID,
// when it goes: the processes it spawned, then any process that carries its runtime folder in its environment (what the
// private bus started on demand).
class GnomeSession {
 public:
  struct Options {
    int width = 1280;
    int height = 800;
  };

  // None when GNOME Shell (or another part) is missing or fails to start;
  // `whyNot` says why.
  static std::unique_ptr<GnomeSession> start(Options options, std::string* whyNot);
  ~GnomeSession();
  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  // What a client of this session needs: XDG_RUNTIME_DIR, the buses,
  // WAYLAND_DISPLAY, DISPLAY and XAUTHORITY (Xwayland), the session type and
  // desktop.
  const std::map<std::string, std::string>& environment() const { return environment_; }
  const std::filesystem::path& root() const { return root_; }
  pid_t shellPid() const { return shell_; }

  // Starts a client with this session's environment and `extra`, its
  // standard output into `output` (appended); ended at the end if still
  // running. Returns its pid, or -1.
  pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
              const std::filesystem::path& output);
  void stop(pid_t pid);

  // A call on the session bus through gdbus; its standard output, or "" when
  // it failed.
  std::string busCall(const std::vector<std::string>& arguments);

  // What a click on the panel's screen-sharing indicator does: GNOME Shell
  // stops every screen-cast and remote-desktop session it shows. How many
  // it stopped, or none when the call failed.
  std::optional<int> stopScreenSharing();

  // GNOME Shell ends at once (SIGKILL, as in a crash: no goodbye on the
  // bus) and starts again the same way on the same buses; returns once the
  // new one serves the extension. Its Wayland and X clients end with it.
  bool restartShell(std::string* whyNot);

 private:
  GnomeSession() = default;
  bool startShell(std::string* whyNot);
  pid_t launch(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
               const std::filesystem::path& output);
  void endAll();

  std::filesystem::path root_;
  std::map<std::string, std::string> environment_;
  std::vector<pid_t> started_;  // in start order
  pid_t shell_ = -1;
  std::string monitor_;
};

}  // namespace corvalin::testing
