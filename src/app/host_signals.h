#pragma once

#include <glib.h>

#include <functional>
#include <memory>

namespace corvalin {

class ServerController;

// How the host stops, the same from a signal or the panel's Quit: the first request shuts the controller down in order
// (goodbyes, at most 1.5 s) and then calls `quit`; a second request, or one before the controller exists, calls `quit`
// at once. Main queue only; `controller` is the caller's variable and must outlive this object.
class HostStop {
 public:
  HostStop(const std::shared_ptr<ServerController>& controller, std::function<void()> quit,
           std::function<void()> beforeShutdown = {});

  void operator()();

 private:
  const std::shared_ptr<ServerController>& controller_;
  std::function<void()> quit_;
  std::function<void()> beforeShutdown_;
  bool stopping_ = false;
};

// The signals the host answers, on the main queue (GLib's default context)
// while the object lives: SIGINT, SIGTERM and SIGHUP (a closed terminal or
// session, a service manager's reload) call `stop`; SIGUSR1 calls
// `pairAgain`, a new pairing code for hosts that run unattended.
class HostSignals {
 public:
  HostSignals(std::function<void()> stop, std::function<void()> pairAgain);
  ~HostSignals();
  HostSignals(const HostSignals&) = delete;
  HostSignals& operator=(const HostSignals&) = delete;

 private:
  std::function<void()> stop_;
  std::function<void()> pairAgain_;
  guint sources_[4] = {};
};

}  // namespace corvalin
