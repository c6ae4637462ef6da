#include "platform/x11/x11_display_power.h"

#include <gio/gio.h>
#include <xcb/screensaver.h>

#include <cstdlib>

#include "platform/glib/session_bus.h"
#include "support/log.h"

namespace corvalin {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr int kBusTimeoutMs = 1000;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using glib::ErrorPtr;

}  // namespace

Result<std::shared_ptr<X11DisplayPower>> X11DisplayPower::connect(const std::optional<std::string>& display) {
  auto connection = x11::Connection::open(display);
  if (!connection) return connection.error();
  return std::make_shared<X11DisplayPower>(std::move(connection.value()), glib::sessionBusIfRunning());
}

X11DisplayPower::X11DisplayPower(std::unique_ptr<x11::Connection> connection, GDBusConnection* bus)
    : connection_(std::move(connection)), bus_(bus) {}

void X11DisplayPower::BusUnref::operator()(GDBusConnection* bus) const {
  g_object_unref(bus);
}

X11DisplayPower::~X11DisplayPower() {
  std::lock_guard guard(lock_);
  for (const auto& [assertion, cookie] : held_) {
    if (cookie) busUninhibit(*cookie);
  }
  held_.clear();
  // Closing the connection ends the saver suspension.
}

void X11DisplayPower::declareUserActivity(std::string_view) {
  std::lock_guard guard(lock_);
  xcb_connection_t* c = connection_->get();
  x11::Reply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_force_screen_saver_checked(c, XCB_SCREEN_SAVER_RESET)));
}

std::uint32_t X11DisplayPower::createAssertion(std::string_view name) {
  std::lock_guard guard(lock_);
  bool suspendedNow = suspended_;
  if (!suspended_ && connection_->hasScreenSaver()) {
    xcb_connection_t* c = connection_->get();
    x11::Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_screensaver_suspend_checked(c, 1)));
    suspendedNow = !error;
  }
  const auto cookie = busInhibit(name);
  if (!suspendedNow && !cookie) return 0;
  suspended_ = suspendedNow;
  const std::uint32_t assertion = ++nextAssertion_;
  held_[assertion] = cookie;
  return assertion;
}

void X11DisplayPower::releaseAssertion(std::uint32_t assertion) {
  std::lock_guard guard(lock_);
  const auto it = held_.find(assertion);
  if (it == held_.end()) return;
  if (it->second) busUninhibit(*it->second);
  held_.erase(it);
  if (held_.empty() && suspended_) {
    xcb_connection_t* c = connection_->get();
    x11::Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_screensaver_suspend_checked(c, 0)));
    suspended_ = false;
  }
}

bool X11DisplayPower::busInhibited() const {
  std::lock_guard guard(lock_);
  for (const auto& [assertion, cookie] : held_) {
    if (cookie) return true;
  }
  return false;
}

std::optional<std::uint32_t> X11DisplayPower::busInhibit(std::string_view name) {
  if (!bus_) return std::nullopt;
  GError* raw = nullptr;
  VariantPtr owned(g_dbus_connection_call_sync(
      bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &raw));
  ErrorPtr error(raw);
  if (!owned) return std::nullopt;
  gboolean present = FALSE;
  g_variant_get(owned.get(), "(b)", &present);
  if (!present) return std::nullopt;
  const std::string reason(name);
  raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), kService, kPath, kService, "Inhibit",
                                               g_variant_new("(ss)", "Corvalin", reason.c_str()), G_VARIANT_TYPE("(u)"),
                                               G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &raw));
  error.reset(raw);
  if (!reply) {
    log(std::string("keep-awake: screen saver inhibit failed: ") + (error ? error->message : "no reply"));
    return std::nullopt;
  }
  guint32 cookie = 0;
  g_variant_get(reply.get(), "(u)", &cookie);
  return cookie;
}

void X11DisplayPower::busUninhibit(std::uint32_t cookie) {
  if (!bus_) return;
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), kService, kPath, kService, "UnInhibit",
                                               g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                               kBusTimeoutMs, nullptr, &raw));
  ErrorPtr error(raw);
}

}  // namespace corvalin
