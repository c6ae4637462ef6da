#include "gnome_session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

namespace corvalin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUuid = "window-control@corvalin.app";
constexpr const char* kTestUuid = "shell-test-controls@corvalin.app";

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  if (::kill(pid, SIGTERM) != 0) {
    ::waitpid(pid, nullptr, WNOHANG);
    return;
  }
  if (!waitFor([&] { return exited(pid) || ::kill(pid, 0) != 0; }, 5s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// Processes whose environment names `runtime` as XDG_RUNTIME_DIR: only this
// session's (its folder is unique to it).
std::vector<pid_t> processesOf(const fs::path& runtime) {
  std::vector<pid_t> found;
  const std::string wanted = "XDG_RUNTIME_DIR=" + runtime.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    const std::string environ = readFile(entry.path() / "environ");
    std::size_t at = 0;
    while (at < environ.size()) {
      const std::size_t zero = environ.find('\0', at);
      const std::string_view variable(environ.data() + at, (zero == std::string::npos ? environ.size() : zero) - at);
      if (variable == wanted) {
        found.push_back(pid);
        break;
      }
      if (zero == std::string::npos) break;
      at = zero + 1;
    }
  }
  return found;
}

}  // namespace

pid_t GnomeSession::launch(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
                           const fs::path& output) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const char* drop : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
                           "XAUTHORITY", "GDK_BACKEND"}) {
    env.erase(drop);
  }
  for (const auto& [k, v] : environment_) env[k] = v;
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> words;
  for (const auto& [k, v] : env) words.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& w : words) envp.push_back(w.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (out >= 0) ::close(out);
    return -1;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out >= 0 ? out : null, 1);
    ::dup2(out >= 0 ? out : null, 2);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  started_.push_back(pid);
  return pid;
}

std::unique_ptr<GnomeSession> GnomeSession::start(Options options, std::string* whyNot) {
  for (const char* program : {"/usr/bin/gnome-shell", "/usr/bin/pipewire", "/usr/bin/wireplumber",
                              "/usr/bin/dbus-daemon", "/usr/bin/gsettings", "/usr/bin/gdbus"}) {
    if (::access(program, X_OK) != 0) {
      *whyNot = std::string(program) + " is not installed (scripts/install-deps)";
      return nullptr;
    }
  }
  // Xwayland's sockets go there; a fresh machine may not have it yet.
  if (::mkdir("/tmp/.X11-unix", 01777) == 0) ::chmod("/tmp/.X11-unix", 01777);

  std::unique_ptr<GnomeSession> session(new GnomeSession());
  std::string pattern = "/tmp/corvalin-gnome-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    *whyNot = "can't make a runtime folder";
    return nullptr;
  }
  session->root_ = pattern;
  const fs::path& root = session->root_;
  const fs::path home = root / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(home / ".cache");
  fs::create_directories(home / ".local/share/gnome-shell/extensions");
  auto& env = session->environment_;
  env = {{"XDG_RUNTIME_DIR", root.string()},
         {"HOME", home.string()},
         {"XDG_CONFIG_HOME", (home / ".config").string()},
         {"XDG_CACHE_HOME", (home / ".cache").string()},
         {"XDG_DATA_HOME", (home / ".local/share").string()},
         {"XDG_SESSION_TYPE", "wayland"},
         {"XDG_CURRENT_DESKTOP", "GNOME"},
         {"LC_ALL", "C.UTF-8"},
         {"NO_AT_BRIDGE", "1"},
         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "bus").string()}};
  const fs::path log = root / "session.log";

  session->launch(
      {"dbus-daemon", "--session", "--address=" + env["DBUS_SESSION_BUS_ADDRESS"], "--nofork", "--nopidfile"}, {}, log);
  if (!waitFor([&] { return fs::exists(root / "bus"); }, 10s)) {
    *whyNot = "the session bus did not start: " + readFile(log);
    return nullptr;
  }
  // GNOME Shell asks logind on the system bus; where there is no system bus
  // at all it cannot start, and an empty one stands in.
  if (!fs::exists("/run/dbus/system_bus_socket")) {
    const std::string address = "unix:path=" + (root / "system_bus").string();
    session->launch({"dbus-daemon", "--session", "--address=" + address, "--nofork", "--nopidfile"}, {}, log);
    if (!waitFor([&] { return fs::exists(root / "system_bus"); }, 10s)) {
      *whyNot = "the stand-in system bus did not start";
      return nullptr;
    }
    env["DBUS_SYSTEM_BUS_ADDRESS"] = address;
  }

  // The extension (its legacy form, made by the build), installed for this
  // session's user and enabled.
  std::error_code ec;
  fs::copy(fs::path(CORVALIN_GNOME_EXTENSION_DIR), home / ".local/share/gnome-shell/extensions" / kUuid,
           fs::copy_options::recursive, ec);
  fs::copy(fs::path(CORVALIN_GNOME_TEST_EXTENSION_DIR), home / ".local/share/gnome-shell/extensions" / kTestUuid,
           fs::copy_options::recursive, ec);
  if (ec) {
    *whyNot = "can't install the extensions: " + ec.message();
    return nullptr;
  }
  // Windows open and focus without animations: a click must not land
  // while a window is still growing into place.
  for (const auto& [schema, key, value] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"org.gnome.shell", "disable-user-extensions", "false"},
           {"org.gnome.shell", "enabled-extensions", std::string("['") + kUuid + "', '" + kTestUuid + "']"},
           {"org.gnome.desktop.interface", "enable-animations", "false"}}) {
    const pid_t set = session->launch({"gsettings", "set", schema, key, value}, {}, log);
    int status = 0;
    if (set < 0 || ::waitpid(set, &status, 0) != set || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *whyNot = "can't enable the extension: " + readFile(log);
      return nullptr;
    }
  }

  session->launch({"pipewire"}, {}, root / "pipewire.log");
  if (!waitFor([&] { return fs::exists(root / "pipewire-0"); }, 10s)) {
    *whyNot = "PipeWire did not start: " + readFile(root / "pipewire.log");
    return nullptr;
  }
  session->launch({"wireplumber"}, {}, root / "wireplumber.log");

  session->monitor_ = std::to_string(options.width) + "x" + std::to_string(options.height);
  if (!session->startShell(whyNot)) return nullptr;
  return session;
}

bool GnomeSession::startShell(std::string* whyNot) {
  const fs::path shellLog = root_ / "gnome-shell.log";
  const std::size_t logFrom = fs::exists(shellLog) ? fs::file_size(shellLog) : 0;
  shell_ = launch({"gnome-shell", "--headless", "--wayland", "--virtual-monitor", monitor_}, {}, shellLog);
  // Up once our extension serves its name (the shell loads extensions last).
  const auto served = [&](const char* name) {
    return busCall({"call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                    "org.freedesktop.DBus.NameHasOwner", name})
               .find("true") != std::string::npos;
  };
  const bool up = waitFor(
      [&] {
        if (exited(shell_)) return false;
        return served("app.corvalin.WindowControl") && served("app.corvalin.test.ShellControls");
      },
      90s);
  if (!up) {
    *whyNot = "GNOME Shell did not come up with the extensions: " + readFile(shellLog).substr(logFrom);
    return false;
  }
  // It starts in the overview; applications are what the tests want.
  busCall({"call", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell", "--method",
           "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive", "<false>"});
  environment_["WAYLAND_DISPLAY"] = "wayland-0";
  // This start's Xwayland: the last display the log names, the newest
  // authority file.
  const std::string log = readFile(shellLog).substr(logFrom);
  static const std::regex display("Using public X11 display (:[0-9]+)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), display); it != std::sregex_iterator(); ++it) {
    environment_["DISPLAY"] = (*it)[1];
  }
  std::error_code ec;
  auto newest = fs::file_time_type::min();
  for (const auto& entry : fs::directory_iterator(root_, ec)) {
    if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) != 0) continue;
    const auto written = entry.last_write_time(ec);
    if (ec || written < newest) continue;
    newest = written;
    environment_["XAUTHORITY"] = entry.path();
  }
  return true;
}

bool GnomeSession::restartShell(std::string* whyNot) {
  if (shell_ > 0) {
    ::kill(shell_, SIGKILL);
    ::waitpid(shell_, nullptr, 0);
    std::erase(started_, shell_);
    shell_ = -1;
  }
  return startShell(whyNot);
}

std::optional<int> GnomeSession::stopScreenSharing() {
  const std::string out =
      busCall({"call", "--dest", "app.corvalin.test.ShellControls", "--object-path", "/app/corvalin/test/ShellControls",
               "--method", "app.corvalin.test.ShellControls.StopScreenSharing"});
  std::smatch match;
  static const std::regex count(R"(\(uint32 (\d+),\))");
  if (!std::regex_search(out, match, count)) return std::nullopt;
  return std::stoi(match[1]);
}

GnomeSession::~GnomeSession() {
  endAll();
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

void GnomeSession::endAll() {
  // Newest first: clients, then the shell, then what it stands on.
  for (auto it = started_.rbegin(); it != started_.rend(); ++it) end(*it);
  started_.clear();
  for (int round = 0; round < 3; ++round) {
    const auto left = processesOf(root_);
    if (left.empty()) break;
    for (const pid_t pid : left) {
      ::kill(pid, round == 0 ? SIGTERM : SIGKILL);
    }
    std::this_thread::sleep_for(500ms);
  }
}

pid_t GnomeSession::spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
                          const fs::path& output) {
  return launch(argv, extra, output);
}

void GnomeSession::stop(pid_t pid) {
  end(pid);
  std::erase(started_, pid);
}

std::string GnomeSession::busCall(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"gdbus"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.insert(argv.begin() + 2, "--session");
  const fs::path out = root_ / ("gdbus-" + std::to_string(::getpid()) + ".out");
  std::error_code ec;
  fs::remove(out, ec);
  const pid_t pid = launch(argv, {}, out);
  if (pid < 0) return "";
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::erase(started_, pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  return readFile(out);
}

}  // namespace corvalin::testing
