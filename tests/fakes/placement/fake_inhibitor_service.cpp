#include "fake_inhibitor_service.h"

#include <gio/gio.h>

#include <chrono>

namespace corvalin::testing {

namespace {

const char* const kScreenSaverXml =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' direction='in'/></method></interface></node>";
const char* const kSessionManagerXml =
    "<node><interface name='org.gnome.SessionManager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='Uninhibit'><arg type='u' direction='in'/></method></interface></node>";

}  // namespace

void FakeInhibitorService::MainLoopUnref::operator()(GMainLoop* loop) const {
  g_main_loop_unref(loop);
}

FakeInhibitorService::FakeInhibitorService(Kind kind, const std::string& address) : kind_(kind) {
  thread_ = std::thread([this, address] { run(address); });
  std::unique_lock lock(mutex_);
  readyChanged_.wait_for(lock, std::chrono::seconds(5), [&] { return ready_; });
}

FakeInhibitorService::~FakeInhibitorService() {
  {
    std::unique_lock lock(mutex_);
    readyChanged_.wait(lock, [&] { return ready_; });
  }
  if (loop_) g_main_loop_quit(loop_.get());
  thread_.join();
}

bool FakeInhibitorService::ready() {
  std::lock_guard lock(mutex_);
  return ready_ && owned_;
}

int FakeInhibitorService::active() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(held_.size());
}

std::string FakeInhibitorService::lastReason() {
  std::lock_guard lock(mutex_);
  return lastReason_;
}

std::uint32_t FakeInhibitorService::lastFlags() {
  std::lock_guard lock(mutex_);
  return lastFlags_;
}

void FakeInhibitorService::call(const char* method, void* rawParameters, void* rawInvocation) {
  auto* parameters = static_cast<GVariant*>(rawParameters);
  auto* invocation = static_cast<GDBusMethodInvocation*>(rawInvocation);
  if (g_strcmp0(method, "Inhibit") == 0) {
    const gchar* application = nullptr;
    const gchar* reason = nullptr;
    guint32 xid = 0, flags = 0;
    if (kind_ == Kind::sessionManager) {
      g_variant_get(parameters, "(&su&su)", &application, &xid, &reason, &flags);
    } else {
      g_variant_get(parameters, "(&s&s)", &application, &reason);
    }
    std::uint32_t cookie;
    {
      std::lock_guard lock(mutex_);
      lastReason_ = std::string(application) + ": " + reason;
      lastFlags_ = flags;
      cookie = ++nextCookie_;
      held_.insert(cookie);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    return;
  }
  guint32 cookie = 0;
  g_variant_get(parameters, "(u)", &cookie);
  {
    std::lock_guard lock(mutex_);
    held_.erase(cookie);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void FakeInhibitorService::run(const std::string& address) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  bool owned = false;
  if (connection) {
    const bool manager = kind_ == Kind::sessionManager;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(manager ? kSessionManagerXml : kScreenSaverXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<FakeInhibitorService*>(self)->call(method, parameters, invocation); },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(connection,
                                      manager ? "/org/gnome/SessionManager" : "/org/freedesktop/ScreenSaver",
                                      info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", manager ? "org.gnome.SessionManager" : "org.freedesktop.ScreenSaver", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    owned = reply != nullptr;
    if (reply) g_variant_unref(reply);
  }
  loop_.reset(g_main_loop_new(context, FALSE));
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
    owned_ = owned;
  }
  readyChanged_.notify_all();
  if (connection) g_main_loop_run(loop_.get());
  if (connection) g_object_unref(connection);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace corvalin::testing
