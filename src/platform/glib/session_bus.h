#pragma once

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

// What the backends that talk D-Bus through GIO share (header only: each
// backend links GIO itself).
namespace corvalin::glib {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The session bus when there is one; never starts a bus of its own.
inline GDBusConnection* sessionBusIfRunning() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  return bus;
}

}  // namespace corvalin::glib
