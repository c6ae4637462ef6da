#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/display_power.h"
#include "platform/x11/x11_connection.h"
#include "support/result.h"

typedef struct _GDBusConnection GDBusConnection;

namespace corvalin {

// Display keep-awake on X11. An assertion suspends the screen saver through
// MIT-SCREEN-SAVER on a connection of its own (the server lifts the
// suspension by itself if this process dies) and, when the session bus has
// org.freedesktop.ScreenSaver, also holds an inhibition there. User activity
// resets the server's idle timer. The user's saver and DPMS settings are
// never changed.
//
// Thread-safe: one lock around the connection and the bookkeeping.
class X11DisplayPower final : public DisplayPower {
 public:
  static Result<std::shared_ptr<X11DisplayPower>> connect(const std::optional<std::string>& display = std::nullopt);
  ~X11DisplayPower() override;

  void declareUserActivity(std::string_view reason) override;
  std::uint32_t createAssertion(std::string_view name) override;
  void releaseAssertion(std::uint32_t assertion) override;

  // Whether a session-bus inhibition is held right now (for tests and logs).
  bool busInhibited() const;

  X11DisplayPower(std::unique_ptr<x11::Connection> connection, GDBusConnection* bus);  // use connect()

 private:
  std::optional<std::uint32_t> busInhibit(std::string_view name);
  void busUninhibit(std::uint32_t cookie);

  mutable std::mutex lock_;
  std::unique_ptr<x11::Connection> connection_;
  struct BusUnref {
    void operator()(GDBusConnection* bus) const;
  };
  std::unique_ptr<GDBusConnection, BusUnref> bus_;  // none without a session bus
  std::uint32_t nextAssertion_ = 0;
  std::map<std::uint32_t, std::optional<std::uint32_t>> held_;  // assertion -> bus cookie
  bool suspended_ = false;
};

}  // namespace corvalin
