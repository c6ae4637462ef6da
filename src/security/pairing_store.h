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
// Thread-safe. The TLS peer check asks `contains` on the QUIC I/O thread,
// which serves every connection: it must never wait for the disk. So the
// list in memory has a lock of its own that is only ever held to read or
// swap the list, never across a file read or write; changes are serialized
// by a second lock that is held across their read and write, so writes keep
// the order of the changes and none is lost.
//
// Each change is a read-modify-write of the stored item under the store's
// item lock: the item is read again, the change applied to what was read,
// and the result written and kept in memory. Two hosts (or a host and a
// management command) on one config folder thus never undo each other's
// pairings. A missing item counts as the list in memory; an item that
// cannot be read or decoded is kept aside (numbered .bad) and the list in
// memory is used instead. A pairing counts only once it is written: `add`
// reports a failed write and leaves the list as it was, since a device told
// it is paired must still be paired after a restart. The other changes take
// effect in memory also when their write fails (a removed device stays
// out for this run); those failures are logged, and the list in memory
// stays authoritative (and is what the next change starts from) until a
// write succeeds.
//
// Insertion order; no two entries share a fingerprint.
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
  // Takes effect only once the list holding it is written; otherwise the
  // error, and the list is as it was.
  Result<void> add(PairedDevice device);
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
  // Writes the whole list.
  static Result<void> saveDevices(SecretStore& secrets, const std::vector<PairedDevice>& devices,
                                  std::string_view account);

 private:
  // Applies `change` to the freshly read list; it returns whether the
  // result must be written. With `onlyOnceSaved` a failed write leaves the
  // list in memory without the change.
  Result<void> update(const std::function<bool(std::vector<PairedDevice>&)>& change, bool onlyOnceSaved = false);
  std::vector<PairedDevice> snapshot() const;
  void keepAsideLocked(const std::string& problem);

  std::shared_ptr<SecretStore> secrets_;
  Clock clock_;
  std::string account_;
  std::mutex changeMutex_;    // one change at a time, held across its I/O
  bool unsaved_ = false;      // the last write failed (changeMutex_)
  mutable std::mutex mutex_;  // guards devices_; never held across I/O
  std::vector<PairedDevice> devices_;
};

}  // namespace corvalin
