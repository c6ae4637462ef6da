#include "security/file_secret_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "support/atomic_file.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/unique_fd.h"

namespace corvalin {

namespace {

Error storeError(int code, std::string text) {
  return Error{kSecretStoreErrorDomain, code, std::move(text)};
}

Error storeError(const Error& error) {
  return storeError(error.code, error.text);
}

Error invalidName(std::string_view name) {
  return storeError(EINVAL, "invalid secret item name \"" + std::string(name) + "\"");
}

Error systemError(const std::string& what, const std::filesystem::path& path, int error) {
  return storeError(error, what + " " + path.string() + ": " + std::strerror(error));
}

void logRepair(const std::filesystem::path& folder, const PrivateDirectory& checked) {
  if (checked.repairedFrom) {
    log("config folder " + folder.string() + " was open to other users (mode " + octalMode(*checked.repairedFrom) +
        "); set it to 0700");
  }
}

class FileLock final : public SecretStore::ItemLock {
 public:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

FileSecretStore FileSecretStore::inConfigDirectory() {
  return FileSecretStore(configDirectory());
}

Result<std::optional<Bytes>> FileSecretStore::read(std::string_view name) const {
  if (!isValidSecretName(name)) return invalidName(name);
  auto folder = checkPrivateDirectory(folder_);
  if (!folder) return storeError(folder.error());
  logRepair(folder_, *folder);
  auto contents = readPrivateFile(folder_ / std::string(name), 077);
  if (!contents) return storeError(contents.error());
  return std::move(*contents);
}

Result<void> FileSecretStore::write(std::string_view name, BytesView data) {
  if (!isValidSecretName(name)) return invalidName(name);
  auto folder = ensurePrivateDirectory(folder_);
  if (!folder) return storeError(folder.error());
  logRepair(folder_, *folder);
  if (auto written = writeFileAtomically(folder_ / std::string(name), data, 0600); !written) {
    return storeError(written.error());
  }
  return {};
}

Result<void> FileSecretStore::remove(std::string_view name) {
  if (!isValidSecretName(name)) return invalidName(name);
  const auto path = folder_ / std::string(name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("cannot delete", path, errno);
  return {};
}

Result<std::string> FileSecretStore::keepAside(std::string_view name) {
  if (!isValidSecretName(name)) return invalidName(name);
  auto kept = keepFileAside(folder_ / std::string(name));
  if (!kept) return storeError(kept.error());
  return *kept ? (*kept)->filename().string() : std::string();
}

Result<std::unique_ptr<SecretStore::ItemLock>> FileSecretStore::lockItem(std::string_view name) {
  if (!isValidSecretName(name)) return invalidName(name);
  auto folder = ensurePrivateDirectory(folder_);
  if (!folder) return storeError(folder.error());
  logRepair(folder_, *folder);
  const auto path = folder_ / (std::string(name) + ".lock");
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return systemError("cannot open the lock", path, errno);
  auto lock = std::make_unique<FileLock>(std::move(fd));
  // Another process holds it only for one read and one write; a holder
  // that hangs must not hang this one for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::flock(lock->fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return systemError("cannot lock", path, errno);
    if (std::chrono::steady_clock::now() >= deadline) return systemError("cannot lock", path, ETIMEDOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::unique_ptr<ItemLock>(std::move(lock));
}

}  // namespace corvalin
