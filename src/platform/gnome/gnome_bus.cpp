#include "platform/gnome/gnome_bus.h"

#include <gio/gunixfdlist.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/glib/session_bus.h"
#include "platform/gnome/gnome_error.h"

namespace corvalin::gnome {

namespace {

using glib::ErrorPtr;

struct Handler {
  std::function<void(GVariant*)> call;
};

void onSignal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
              gpointer data) {
  static_cast<Handler*>(data)->call(parameters);
}

void freeHandler(gpointer data) {
  delete static_cast<Handler*>(data);
}

using OwnerHandler = std::function<void(bool)>;

void onNameAppeared(GDBusConnection*, const char*, const char*, gpointer data) {
  (*static_cast<OwnerHandler*>(data))(true);
}

void onNameVanished(GDBusConnection*, const char*, gpointer data) {
  (*static_cast<OwnerHandler*>(data))(false);
}

void freeOwnerHandler(gpointer data) {
  delete static_cast<OwnerHandler*>(data);
}

}  // namespace

std::string describe(const GError* error) {
  // GDBus puts the remote error's name before its text; both help in a log.
  if (!error || !error->message) return "unknown error";
  return error->message;
}

Result<std::unique_ptr<Bus>> Bus::connect(const std::string& label) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  GError* raw = nullptr;
  gchar* found = nullptr;
  if (!address || !*address) {
    found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!found) return gnomeError(GnomeError::noSessionBus, "No session bus: " + describe(error.get()));
    address = found;
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  g_free(found);
  ErrorPtr error(raw);
  if (!connection) return gnomeError(GnomeError::noSessionBus, "Can't reach the session bus: " + describe(error.get()));
  // The process goes on when GNOME or the bus goes away.
  g_dbus_connection_set_exit_on_close(connection, FALSE);

  std::unique_ptr<Bus> bus(new Bus());
  bus->connection_ = connection;
  bus->context_ = g_main_context_new();
  bus->loop_ = g_main_loop_new(bus->context_, FALSE);
  std::string name = label.substr(0, 15);
  bus->thread_ = std::thread([raw = bus.get(), name] {
    pthread_setname_np(pthread_self(), name.c_str());
    g_main_context_push_thread_default(raw->context_);
    g_main_loop_run(raw->loop_);
    g_main_context_pop_thread_default(raw->context_);
  });
  // Returns once the loop runs: a quit that came before g_main_loop_run
  // would be lost, and a bus closed at once would wait for its thread forever.
  bus->runOnThread([] {});
  return bus;
}

Bus::~Bus() {
  // Closing first: mutter ends this connection's sessions now, not when the
  // last reference goes.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  // Handlers unsubscribed now are freed by the context they were added to:
  // drain it on this thread.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void Bus::runOnThread(const std::function<void()>& task) {
  if (g_main_context_is_owner(context_)) {
    task();
    return;
  }
  struct Job {
    const std::function<void()>* task;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
  } job{&task, {}, {}, false};
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        (*j->task)();
        std::lock_guard guard(j->lock);
        j->finished = true;
        j->done.notify_all();
        return G_SOURCE_REMOVE;
      },
      &job);
  std::unique_lock guard(job.lock);
  job.done.wait(guard, [&] { return job.finished; });
}

Result<Variant> Bus::call(const char* destination, const char* path, const char* interface, const char* method,
                          GVariant* parameters, const char* replyType, int timeoutMs) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, destination, path, interface, method, parameters,
                                                replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &raw);
  ErrorPtr error(raw);
  if (!reply) {
    return gnomeError(GnomeError::callFailed,
                      std::string(interface) + "." + method + " failed: " + describe(error.get()));
  }
  return Variant(reply);
}

Result<UniqueFd> Bus::callForFd(const char* destination, const char* path, const char* interface, const char* method,
                                GVariant* parameters, int timeoutMs) {
  GError* raw = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection_, destination, path, interface, method, parameters, G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &fds, nullptr, &raw);
  ErrorPtr error(raw);
  if (!reply) {
    if (fds) g_object_unref(fds);
    return gnomeError(GnomeError::callFailed,
                      std::string(interface) + "." + method + " failed: " + describe(error.get()));
  }
  Variant held(reply);
  gint32 handle = -1;
  g_variant_get(reply, "(h)", &handle);
  int fd = -1;
  if (fds) {
    fd = g_unix_fd_list_get(fds, handle, &raw);
    ErrorPtr ignored(raw);
    g_object_unref(fds);
  }
  if (fd < 0) return gnomeError(GnomeError::callFailed, std::string(interface) + "." + method + " gave no descriptor");
  return UniqueFd(fd);
}

unsigned Bus::subscribe(const char* sender, const char* interface, const char* member, const char* path,
                        std::function<void(GVariant* parameters)> handler) {
  unsigned id = 0;
  auto* data = new Handler{std::move(handler)};
  runOnThread([&] {
    id = g_dbus_connection_signal_subscribe(connection_, sender, interface, member, path, nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, onSignal, data, freeHandler);
  });
  return id;
}

void Bus::unsubscribe(unsigned id) {
  if (id) g_dbus_connection_signal_unsubscribe(connection_, id);
}

unsigned Bus::watchName(const char* name, std::function<void(bool owned)> handler) {
  unsigned id = 0;
  auto* data = new OwnerHandler(std::move(handler));
  // Its callbacks go to the context that is the thread's default here.
  runOnThread([&] {
    id = g_bus_watch_name_on_connection(connection_, name, G_BUS_NAME_WATCHER_FLAGS_NONE, onNameAppeared,
                                        onNameVanished, data, freeOwnerHandler);
  });
  return id;
}

void Bus::unwatchName(unsigned id) {
  // On the bus thread, so no callback is half way through when it returns.
  if (id) runOnThread([&] { g_bus_unwatch_name(id); });
}

}  // namespace corvalin::gnome
