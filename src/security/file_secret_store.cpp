#include "security/file_secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "support/atomic_file.h"
#include "support/paths.h"

namespace corvalin {

namespace {

Error storeError(int code, std::string text) {
  return Error{kSecretStoreErrorDomain, code, std::move(text)};
}

Error invalidName(std::string_view name) {
  return storeError(EINVAL, "invalid secret item name \"" + std::string(name) + "\"");
}

Error systemError(const std::string& what, const std::filesystem::path& path, int error) {
  return storeError(error, what + " " + path.string() + ": " + std::strerror(error));
}

struct FdCloser {
  void operator()(const int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};
using UniqueFd = std::unique_ptr<int, FdCloser>;

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

FileSecretStore FileSecretStore::inConfigDirectory() {
  return FileSecretStore(configDirectory());
}

Result<std::optional<Bytes>> FileSecretStore::read(std::string_view name) const {
  if (!isValidSecretName(name)) return invalidName(name);
  const auto path = folder_ / std::string(name);
  // O_NOFOLLOW: a symbolic link planted in place of the item is refused.
  UniqueFd fd(new int(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)));
  if (*fd < 0) {
    if (errno == ENOENT) return std::optional<Bytes>();
    if (errno == ELOOP) return storeError(ELOOP, path.string() + " is a symbolic link; refusing to use it");
    return systemError("cannot open", path, errno);
  }
  struct stat info {};
  if (::fstat(*fd, &info) != 0) return systemError("cannot inspect", path, errno);
  if (!S_ISREG(info.st_mode)) return storeError(EINVAL, path.string() + " is not a regular file; refusing to use it");
  if (info.st_uid != ::geteuid()) {
    return storeError(EPERM, path.string() + " belongs to another user (uid " + std::to_string(info.st_uid) +
                                 "); refusing to use it");
  }
  if ((info.st_mode & 077) != 0) {
    return storeError(EPERM, path.string() + " is accessible by other users (mode " + octalMode(info.st_mode) +
                                 ", must be 0600); refusing to use it");
  }
  Bytes contents;
  contents.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(*fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("cannot read", path, errno);
    if (n == 0) break;
    contents.insert(contents.end(), buffer, buffer + n);
  }
  return std::optional<Bytes>(std::move(contents));
}

Result<void> FileSecretStore::write(std::string_view name, BytesView data) {
  if (!isValidSecretName(name)) return invalidName(name);
  if (auto made = createPrivateDirectory(folder_, 0700); !made) return storeError(made.error().code, made.error().text);
  if (auto written = writeFileAtomically(folder_ / std::string(name), data, 0600); !written) {
    return storeError(written.error().code, written.error().text);
  }
  return {};
}

Result<void> FileSecretStore::remove(std::string_view name) {
  if (!isValidSecretName(name)) return invalidName(name);
  const auto path = folder_ / std::string(name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("cannot delete", path, errno);
  return {};
}

Result<void> FileSecretStore::keepAside(std::string_view name) {
  if (!isValidSecretName(name)) return invalidName(name);
  const auto path = folder_ / std::string(name);
  const auto kept = folder_ / (std::string(name) + ".bad");
  if (::rename(path.c_str(), kept.c_str()) != 0 && errno != ENOENT)
    return systemError("cannot move aside", path, errno);
  return {};
}

}  // namespace corvalin
