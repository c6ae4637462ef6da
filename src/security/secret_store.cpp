#include "security/secret_store.h"

#include <cerrno>

namespace corvalin {

bool isValidSecretName(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alphanumeric(name.front())) return false;
  for (char c : name) {
    if (!alphanumeric(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return name.find("..") == std::string_view::npos;
}

Result<std::unique_ptr<SecretStore::ItemLock>> SecretStore::lockItem(std::string_view name) {
  if (!isValidSecretName(name))
    return Error{kSecretStoreErrorDomain, EINVAL, "invalid secret item name \"" + std::string(name) + "\""};
  return std::unique_ptr<ItemLock>();
}

}  // namespace corvalin
