#include "app/host_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace corvalin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLongestCommand = 1024;
constexpr auto kClientPatience = std::chrono::seconds(5);

Error instanceError(int code, const std::string& text) {
  return Error{"Instance", code, text};
}

Result<void> checkOwnPrivateFolder(const fs::path& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    return instanceError(errno, "cannot use " + folder.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
    return instanceError(EPERM, folder.string() + " is not a folder of this user");
  }
  if ((info.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    return instanceError(errno, folder.string() + " is open to other users and cannot be made private");
  }
  return {};
}

sockaddr_un socketAddress(const fs::path& path, bool* fits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  *fits = text.size() < sizeof address.sun_path;
  if (*fits) std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

Result<fs::path> runtimeDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path folder;
  if (runtime && *runtime == '/') {
    folder = fs::path(runtime) / "corvalin";
  } else {
    // Without a runtime folder, a private one of our own in /tmp (sticky,
    // so nobody else can take or remove it once it is ours).
    folder = fs::path("/tmp") / ("corvalin-" + std::to_string(getuid()));
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return instanceError(errno, "cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  if (auto ok = checkOwnPrivateFolder(folder); !ok) return ok.error();
  return folder;
}

Result<std::unique_ptr<InstanceLock>> acquireInstanceLock(bool* heldByOther) {
  *heldByOther = false;
  auto folder = runtimeDirectory();
  if (!folder) return folder.error();
  const fs::path path = *folder / "host.lock";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return instanceError(errno, "cannot open " + path.string() + ": " + std::strerror(errno));
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      *heldByOther = true;
      return instanceError(EBUSY, "another corvalin-host of this user is already running");
    }
    return instanceError(error, "cannot lock " + path.string() + ": " + std::strerror(error));
  }
  // The holder's process id, for people looking at the file.
  if (ftruncate(fd.get(), 0) == 0) {
    const std::string pid = std::to_string(getpid()) + "\n";
    (void)!::write(fd.get(), pid.data(), pid.size());
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(fd), *folder));
}

// ---- socket -----------------------------------------------------------------

struct ControlSocket::Client {
  ControlSocket* owner = nullptr;
  UniqueFd fd;
  unsigned source = 0;
  std::string line;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

Result<std::unique_ptr<ControlSocket>> ControlSocket::listen(const fs::path& folder, Handler handler) {
  const fs::path path = folder / "host.sock";
  bool fits = false;
  sockaddr_un address = socketAddress(path, &fits);
  if (!fits) return instanceError(ENAMETOOLONG, "the socket path " + path.string() + " is too long");
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return instanceError(errno, std::string("socket: ") + std::strerror(errno));
  // We hold the lock, so a socket file there is a leftover of a crash.
  ::unlink(path.c_str());
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 8) != 0) {
    const int error = errno;
    return instanceError(error, "cannot listen on " + path.string() + ": " + std::strerror(error));
  }
  return std::unique_ptr<ControlSocket>(new ControlSocket(std::move(fd), path, std::move(handler)));
}

ControlSocket::ControlSocket(UniqueFd fd, fs::path path, Handler handler)
    : fd_(std::move(fd)), path_(std::move(path)), handler_(std::move(handler)) {
  source_ = g_unix_fd_add(
      fd_.get(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<ControlSocket*>(data)->acceptClients();
        return G_SOURCE_CONTINUE;
      },
      this);
}

ControlSocket::~ControlSocket() {
  for (auto& client : clients_) g_source_remove(client->source);
  clients_.clear();  // closes their descriptors
  g_source_remove(source_);
  fd_.reset();
  ::unlink(path_.c_str());
}

void ControlSocket::acceptClients() {
  for (;;) {
    UniqueFd fd(accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) continue;
    // A few at a time: one person's commands, not a crowd. A client that
    // has said nothing for a while gives its place up.
    const auto now = std::chrono::steady_clock::now();
    while (!clients_.empty() && now - clients_.front()->since > kClientPatience) drop(*clients_.front());
    if (clients_.size() >= 8) continue;
    auto client = std::make_unique<Client>();
    client->owner = this;
    client->fd = std::move(fd);
    client->source = g_unix_fd_add(
        client->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto* client = static_cast<Client*>(data);
          client->owner->readClient(*client);  // may free the client: nothing after this
          return G_SOURCE_CONTINUE;
        },
        client.get());
    clients_.push_back(std::move(client));
  }
}

void ControlSocket::readClient(Client& client) {
  char buffer[256];
  const ssize_t count = ::read(client.fd.get(), buffer, sizeof buffer);
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (count <= 0 || std::chrono::steady_clock::now() - client.since > kClientPatience) {
    drop(client);
    return;
  }
  client.line.append(buffer, static_cast<std::size_t>(count));
  const auto end = client.line.find('\n');
  if (end == std::string::npos) {
    if (client.line.size() > kLongestCommand) drop(client);
    return;
  }
  std::string reply = handler_(client.line.substr(0, end));
  // Replies are small; a client that does not read them loses them.
  const int fd = client.fd.get();
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval patience{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  std::size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  drop(client);
}

void ControlSocket::drop(Client& client) {
  g_source_remove(client.source);
  std::erase_if(clients_, [&](const std::unique_ptr<Client>& c) { return c.get() == &client; });
}

Result<std::string> sendControlCommand(const fs::path& folder, const std::string& command) {
  const fs::path path = folder / "host.sock";
  bool fits = false;
  sockaddr_un address = socketAddress(path, &fits);
  if (!fits) return instanceError(ENAMETOOLONG, "the socket path " + path.string() + " is too long");
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return instanceError(errno, std::string("socket: ") + std::strerror(errno));
  timeval patience{10, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    return instanceError(error, "the running host does not answer on " + path.string() + ": " + std::strerror(error));
  }
  const std::string line = command + "\n";
  if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    return instanceError(EIO, "could not send the command to the running host");
  }
  std::string reply;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return instanceError(errno, "no answer from the running host");
    if (n == 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply;
}

}  // namespace corvalin
