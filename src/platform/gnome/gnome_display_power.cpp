#include "platform/gnome/gnome_display_power.h"

#include <gio/gio.h>

#include <cstdlib>

#include "platform/glib/session_bus.h"
#include "platform/gnome/gnome_bus.h"
#include "support/log.h"

namespace corvalin {

namespace {

constexpr const char* kSessionManager = "org.gnome.SessionManager";
constexpr const char* kSessionManagerPath = "/org/gnome/SessionManager";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
// The session manager's "inhibit the session being marked as idle".
constexpr std::uint32_t kInhibitIdle = 8;
constexpr const char* kAppID = "app.corvalin.Host";
constexpr int kBusTimeoutMs = 1000;

using glib::ErrorPtr;

}  // namespace

GnomeDisplayPower::GnomeDisplayPower(GDBusConnection* bus) : bus_(bus ? bus : glib::sessionBusIfRunning()) {}

void GnomeDisplayPower::BusUnref::operator()(GDBusConnection* bus) const {
  g_object_unref(bus);
}

GnomeDisplayPower::~GnomeDisplayPower() {
  std::lock_guard guard(lock_);
  for (const auto& [assertion, inhibition] : held_) uninhibit(inhibition);
  held_.clear();
}

void GnomeDisplayPower::declareUserActivity(std::string_view) {}

bool GnomeDisplayPower::hasOwner(const char* name) {
  GError* raw = nullptr;
  gnome::Variant owned(g_dbus_connection_call_sync(
      bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &raw));
  ErrorPtr error(raw);
  gboolean present = FALSE;
  if (owned) g_variant_get(owned.get(), "(b)", &present);
  return present;
}

std::uint32_t GnomeDisplayPower::createAssertion(std::string_view name) {
  std::lock_guard guard(lock_);
  if (!bus_) return 0;
  const std::string reason(name);
  std::optional<Inhibition> taken;
  // The session manager first: it is what GNOME's idle handling asks.
  for (const Service service : {Service::sessionManager, Service::screenSaver}) {
    const bool manager = service == Service::sessionManager;
    const char* destination = manager ? kSessionManager : kScreenSaver;
    if (!hasOwner(destination)) continue;
    GError* raw = nullptr;
    gnome::Variant reply(g_dbus_connection_call_sync(
        bus_.get(), destination, manager ? kSessionManagerPath : kScreenSaverPath, destination, "Inhibit",
        manager ? g_variant_new("(susu)", kAppID, 0u, reason.c_str(), kInhibitIdle)
                : g_variant_new("(ss)", kAppID, reason.c_str()),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply) {
      log(std::string("keep-awake: ") + destination + " refused to inhibit: " + (error ? error->message : "no reply"));
      continue;
    }
    guint32 cookie = 0;
    g_variant_get(reply.get(), "(u)", &cookie);
    taken = Inhibition{service, cookie};
    break;
  }
  if (!taken) return 0;
  const std::uint32_t assertion = ++nextAssertion_;
  held_[assertion] = *taken;
  return assertion;
}

void GnomeDisplayPower::releaseAssertion(std::uint32_t assertion) {
  std::lock_guard guard(lock_);
  const auto it = held_.find(assertion);
  if (it == held_.end()) return;
  uninhibit(it->second);
  held_.erase(it);
}

void GnomeDisplayPower::uninhibit(const Inhibition& inhibition) {
  const bool manager = inhibition.service == Service::sessionManager;
  GError* raw = nullptr;
  gnome::Variant reply(g_dbus_connection_call_sync(
      bus_.get(), manager ? kSessionManager : kScreenSaver, manager ? kSessionManagerPath : kScreenSaverPath,
      manager ? kSessionManager : kScreenSaver, manager ? "Uninhibit" : "UnInhibit",
      g_variant_new("(u)", inhibition.cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &raw));
  ErrorPtr error(raw);
}

}  // namespace corvalin
