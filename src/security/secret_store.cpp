#include "security/secret_store.h"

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

}  // namespace corvalin
