#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/display_power.h"

typedef struct _GDBusConnection GDBusConnection;

namespace corvalin {

// Display keep-awake on GNOME (Wayland): the X screen saver of Xwayland holds
// nothing there, the session's inhibitor does. An assertion is an idle
// inhibition through org.gnome.SessionManager (gnome-session), else through
// org.freedesktop.ScreenSaver (GNOME's settings daemon forwards that one to
// the session). Either ends by itself if this process's bus connection
// closes. GNOME has no call that counts as user activity; the device's own
// input (mutter's virtual devices) does, so `declareUserActivity` does
// nothing here.
//
// Thread-safe: one lock around the bookkeeping; calls are synchronous with a
// short timeout.
class GnomeDisplayPower final : public DisplayPower {
 public:
  // `bus` is taken over; none: the session bus of the environment (no
  // inhibitions when there is none).
  explicit GnomeDisplayPower(GDBusConnection* bus = nullptr);
  ~GnomeDisplayPower() override;
  GnomeDisplayPower(const GnomeDisplayPower&) = delete;
  GnomeDisplayPower& operator=(const GnomeDisplayPower&) = delete;

  void declareUserActivity(std::string_view reason) override;
  std::uint32_t createAssertion(std::string_view name) override;
  void releaseAssertion(std::uint32_t assertion) override;

 private:
  enum class Service { sessionManager, screenSaver };
  struct Inhibition {
    Service service;
    std::uint32_t cookie;
  };
  bool hasOwner(const char* name);
  void uninhibit(const Inhibition& inhibition);

  mutable std::mutex lock_;
  struct BusUnref {
    void operator()(GDBusConnection* bus) const;
  };
  std::unique_ptr<GDBusConnection, BusUnref> bus_;
  std::uint32_t nextAssertion_ = 0;
  std::map<std::uint32_t, Inhibition> held_;
};

}  // namespace corvalin
