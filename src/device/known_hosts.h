#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "security/fingerprint.h"
#include "security/secret_store.h"
#include "support/result.h"

namespace corvalin::device {

// A computer this device paired with: what the pairing link told about it.
struct KnownHost {
  std::string name;
  Fingerprint fingerprint{};
  std::vector<std::string> hosts;
  std::uint16_t port = 0;
  std::int64_t pairedAt = 0;  // seconds since 1970

  friend bool operator==(const KnownHost&, const KnownHost&) = default;
};

// The computers this device paired with, as one JSON item in its secret
// store (so it gets the store's file modes and atomic writes):
//   [{"name":"...","fingerprint":"<base64url>","hosts":["..."],"port":52400,"pairedAt":1700000000}]
// A re-paired computer (same fingerprint) replaces its entry and moves to the end.
class KnownHosts {
 public:
  static constexpr const char* kItem = "corvalin-device.hosts";

  explicit KnownHosts(SecretStore& store) : store_(store) {}

  // An unreadable or corrupt item is an error (it is kept aside, not lost).
  Result<std::vector<KnownHost>> load() const;
  Result<void> remember(const KnownHost& host);
  // Removes the host named by `which` (its name or short fingerprint; a
  // name that several hosts share must be given as a fingerprint) and
  // returns it.
  Result<KnownHost> forget(const std::string& which);

  // The host named by `which` (its name or short fingerprint), or the one
  // paired last when `which` is absent.
  static std::optional<KnownHost> choose(const std::vector<KnownHost>& hosts, const std::optional<std::string>& which);

 private:
  Result<void> save(const std::vector<KnownHost>& hosts);
  SecretStore& store_;
};

}  // namespace corvalin::device
