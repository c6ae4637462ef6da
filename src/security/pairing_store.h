#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/paired_device.h"
#include "security/secret_store.h"

namespace corvalin {

// The devices this computer trusts: every device whose key fingerprint is
// here may connect without a pairing code. The list lives in memory and,
// after every change, as one secret item ("app.corvalin.server.paired-devices",
// the JSON of encodePairedDevices).
//
// Thread-safe, one lock: the TLS verify hook asks `contains` on the QUIC I/O
// thread while the main queue changes the list. Every operation holds the
// lock for its whole run, item write included, so a change and its write
// are one step; the lock is never held while calling out of the store
// (apart from the secret store itself).
//
// Insertion order; no two entries share a fingerprint. Write failures are
// logged, not reported: the list in memory stays authoritative.
class PairingStore {
 public:
  static constexpr std::string_view kService = "app.corvalin";
  static constexpr std::string_view kAccount = "server.paired-devices";
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Loads the list (loadDevices). An item that cannot be read or decoded
  // is kept aside as "{item}.bad" and the store starts empty; the next
  // change writes a fresh item. `clock` (markSeen's "now") defaults to the
  // system clock.
  explicit PairingStore(std::shared_ptr<SecretStore> secrets, Clock clock = {},
                        std::string account = std::string(kAccount));

  bool contains(const Fingerprint& fingerprint) const;
  std::vector<PairedDevice> allDevices() const;
  // Replaces any entry with the same fingerprint; the device goes last.
  void add(PairedDevice device);
  // Removes every entry with the fingerprint and saves (also when none was there).
  void remove(const Fingerprint& fingerprint);
  // Sets lastSeen of that entry to now and saves; unknown: nothing is written.
  void markSeen(const Fingerprint& fingerprint);
  // Empties the list and saves "[]".
  void removeAll();

  // "app.corvalin.{account}"
  static std::string itemName(std::string_view account);
  // The stored list; none when the item is missing, unreadable or malformed
  // (the reason, if any, goes to `problem`).
  static std::optional<std::vector<PairedDevice>> loadDevices(const SecretStore& secrets, std::string_view account,
                                                              std::string* problem = nullptr);
  // Writes the whole list; true on success.
  static bool saveDevices(SecretStore& secrets, const std::vector<PairedDevice>& devices, std::string_view account);

 private:
  void saveLocked();

  std::shared_ptr<SecretStore> secrets_;
  Clock clock_;
  std::string account_;
  mutable std::mutex mutex_;
  std::vector<PairedDevice> devices_;
};

}  // namespace corvalin
