#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/result.h"
#include "support/unique_fd.h"

namespace corvalin {

// One host per user. The running host holds an exclusive lock on
// "host.lock" in the user's runtime folder ($XDG_RUNTIME_DIR/corvalin, or
// /tmp/corvalin-{uid} when that is unset) and answers on the local socket
// "host.sock" beside it: other programs of the same user (the management
// options, later a panel asking the running host to show itself) talk to it
// there. The lock, not the socket, decides who runs: a socket left by a
// crash is replaced.

// The runtime folder, created 0700; refused when it is not ours or others
// may write to it.
Result<std::filesystem::path> runtimeDirectory();

// The held lock; released when destroyed (and by the kernel at exit).
class InstanceLock {
 public:
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  friend Result<std::unique_ptr<InstanceLock>> acquireInstanceLock(bool* heldByOther);
  InstanceLock(UniqueFd fd, std::filesystem::path folder) : fd_(std::move(fd)), folder_(std::move(folder)) {}
  UniqueFd fd_;
  std::filesystem::path folder_;
};

// Takes the lock without waiting. When another host holds it, sets
// `*heldByOther` and returns an error that says so.
Result<std::unique_ptr<InstanceLock>> acquireInstanceLock(bool* heldByOther);

// The running host's side of the socket: each connection sends one command
// line (at most 1 KiB) and gets the handler's reply, then is closed. Only
// this user's processes are answered. Main queue (a GLib watch).
class ControlSocket {
 public:
  using Handler = std::function<std::string(const std::string& command)>;
  static Result<std::unique_ptr<ControlSocket>> listen(const std::filesystem::path& folder, Handler handler);
  ~ControlSocket();

 private:
  struct Client;
  ControlSocket(UniqueFd fd, std::filesystem::path path, Handler handler);
  void acceptClients();
  void readClient(Client& client);
  void drop(Client& client);

  UniqueFd fd_;
  std::filesystem::path path_;
  Handler handler_;
  unsigned source_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
};

// Sends one command to the running host and returns its reply.
Result<std::string> sendControlCommand(const std::filesystem::path& folder, const std::string& command);

}  // namespace corvalin
