#include "memory_secret_store.h"

#include <cerrno>

namespace corvalin::testing {

namespace {
Error invalid(std::string_view name) {
  return Error{kSecretStoreErrorDomain, EINVAL, "invalid secret item name \"" + std::string(name) + "\""};
}
}  // namespace

Result<std::optional<Bytes>> MemorySecretStore::read(std::string_view name) const {
  if (!isValidSecretName(name)) return invalid(name);
  std::lock_guard lock(mutex_);
  if (readFailure_) return *readFailure_;
  auto found = items_.find(name);
  if (found == items_.end()) return std::optional<Bytes>();
  return std::optional<Bytes>(found->second);
}

Result<void> MemorySecretStore::write(std::string_view name, BytesView data) {
  if (!isValidSecretName(name)) return invalid(name);
  std::lock_guard lock(mutex_);
  ++writes_;
  if (writeFailure_) return *writeFailure_;
  if (auto failing = itemWriteFailures_.find(name); failing != itemWriteFailures_.end()) return failing->second;
  items_[std::string(name)] = Bytes(data.begin(), data.end());
  return {};
}

Result<void> MemorySecretStore::remove(std::string_view name) {
  if (!isValidSecretName(name)) return invalid(name);
  std::lock_guard lock(mutex_);
  if (auto found = items_.find(name); found != items_.end()) items_.erase(found);
  return {};
}

Result<std::string> MemorySecretStore::keepAside(std::string_view name) {
  if (!isValidSecretName(name)) return invalid(name);
  std::lock_guard lock(mutex_);
  auto found = items_.find(name);
  if (found == items_.end()) return std::string();
  std::string kept = std::string(name) + ".bad";
  for (int number = 2; items_.count(kept); ++number) kept = std::string(name) + ".bad." + std::to_string(number);
  items_[kept] = std::move(found->second);
  items_.erase(std::string(name));
  return kept;
}

void MemorySecretStore::put(std::string_view name, BytesView data) {
  std::lock_guard lock(mutex_);
  items_[std::string(name)] = Bytes(data.begin(), data.end());
}

std::optional<Bytes> MemorySecretStore::item(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(name);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> MemorySecretStore::text(std::string_view name) const {
  auto bytes = item(name);
  if (!bytes) return std::nullopt;
  return toString(*bytes);
}

int MemorySecretStore::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void MemorySecretStore::failReads(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  readFailure_ = std::move(error);
}

void MemorySecretStore::failWritesOf(std::string_view name, std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    itemWriteFailures_[std::string(name)] = std::move(*error);
  } else {
    itemWriteFailures_.erase(std::string(name));
  }
}

void MemorySecretStore::failWrites(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  writeFailure_ = std::move(error);
}

}  // namespace corvalin::testing
