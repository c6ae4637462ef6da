#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/result.h"
#include "support/unique_fd.h"

namespace corvalin::gnome {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A connection of its own to the session bus and a thread that runs its
// signal handlers. Mutter ends the screen-cast and remote-desktop sessions a
// connection made as soon as that connection closes, so each stream and each
// input sink holds one: whatever way the owner ends (even a crash), GNOME
// stops recording and lets go of the virtual devices.
//
// Thread-safe: calls may come from any thread; signal handlers run on the
// bus thread, one at a time.
class Bus {
 public:
  // `label` names the thread. Fails without a session bus.
  static Result<std::unique_ptr<Bus>> connect(const std::string& label);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  GDBusConnection* connection() const { return connection_; }

  // A method call; `parameters` may be floating (it is consumed). The reply
  // must have `replyType` (none: any).
  Result<Variant> call(const char* destination, const char* path, const char* interface, const char* method,
                       GVariant* parameters, const char* replyType, int timeoutMs = 5000);
  // The same, for a method that returns one descriptor (as handle 0).
  Result<UniqueFd> callForFd(const char* destination, const char* path, const char* interface, const char* method,
                             GVariant* parameters, int timeoutMs = 5000);

  // Calls `handler` on the bus thread with each signal's parameters until
  // `unsubscribe`. Handlers must not assume their owner still lives: hold it
  // weakly.
  unsigned subscribe(const char* sender, const char* interface, const char* member, const char* path,
                     std::function<void(GVariant* parameters)> handler);
  void unsubscribe(unsigned id);

  // Calls `handler` on the bus thread with true when `name` gets an owner
  // and false when its owner leaves (once at the start too, with the
  // current state) until `unwatchName`. GNOME Shell restarting shows as its
  // names going and coming back: the sessions made with the old shell are
  // gone without a signal.
  unsigned watchName(const char* name, std::function<void(bool owned)> handler);
  // Once it returns, the handler is not running and is not called again.
  void unwatchName(unsigned id);

 private:
  Bus() = default;
  void runOnThread(const std::function<void()>& task);

  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// A D-Bus error as text a person reads.
std::string describe(const GError* error);

}  // namespace corvalin::gnome
