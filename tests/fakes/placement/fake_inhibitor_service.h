#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

typedef struct _GMainLoop GMainLoop;

namespace corvalin::testing {

// A session's idle inhibitor on a private bus (GTestDBus), served from a
// thread of its own: org.freedesktop.ScreenSaver (Inhibit(app, reason),
// UnInhibit) or org.gnome.SessionManager (Inhibit(app, xid, reason, flags),
// Uninhibit). Counts the inhibitions it holds by cookie, so a release with a
// wrong cookie shows.
class FakeInhibitorService {
 public:
  enum class Kind { screenSaver, sessionManager };

  FakeInhibitorService(Kind kind, const std::string& address);
  ~FakeInhibitorService();
  FakeInhibitorService(const FakeInhibitorService&) = delete;
  FakeInhibitorService& operator=(const FakeInhibitorService&) = delete;

  // The service owns its name on the bus.
  bool ready();
  int active();
  // "application: reason" of the last inhibition.
  std::string lastReason();
  // The session manager's flags of the last inhibition (0 for the screen saver).
  std::uint32_t lastFlags();

 private:
  void run(const std::string& address);
  void call(const char* method, void* parameters, void* invocation);

  Kind kind_;
  std::thread thread_;
  struct MainLoopUnref {
    void operator()(GMainLoop* loop) const;
  };
  // Lives as long as the service: the destructor may still quit it after
  // the thread gave up on the bus.
  std::unique_ptr<GMainLoop, MainLoopUnref> loop_;
  std::mutex mutex_;
  std::condition_variable readyChanged_;
  bool ready_ = false;
  bool owned_ = false;
  std::string lastReason_;
  std::uint32_t lastFlags_ = 0;
  std::uint32_t nextCookie_ = 76;
  std::set<std::uint32_t> held_;
};

}  // namespace corvalin::testing
