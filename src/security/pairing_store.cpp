#include "security/pairing_store.h"

#include <algorithm>

#include "support/log.h"

namespace corvalin {

std::string PairingStore::itemName(std::string_view account) {
  return std::string(kService) + "." + std::string(account);
}

std::optional<std::vector<PairedDevice>> PairingStore::loadDevices(const SecretStore& secrets, std::string_view account,
                                                                   std::string* problem) {
  auto item = secrets.read(itemName(account));
  if (!item) {
    if (problem) *problem = item.error().text;
    return std::nullopt;
  }
  if (!item->has_value()) return std::nullopt;
  const Bytes& bytes = **item;
  auto devices = decodePairedDevices(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!devices && problem) *problem = "the stored list is not a JSON array of paired devices";
  return devices;
}

bool PairingStore::saveDevices(SecretStore& secrets, const std::vector<PairedDevice>& devices,
                               std::string_view account) {
  const std::string json = encodePairedDevices(devices);
  auto written = secrets.write(itemName(account), toBytes(json));
  if (!written) log("paired devices: cannot save the list: " + written.error().text);
  return written.ok();
}

PairingStore::PairingStore(std::shared_ptr<SecretStore> secrets, Clock clock, std::string account)
    : secrets_(std::move(secrets)), clock_(std::move(clock)), account_(std::move(account)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  std::string problem;
  auto devices = loadDevices(*secrets_, account_, &problem);
  if (devices) {
    devices_ = std::move(*devices);
    return;
  }
  if (problem.empty()) return;  // nothing stored yet
  // Keep what was there for the user instead of overwriting it later.
  const std::string item = itemName(account_);
  auto kept = secrets_->keepAside(item);
  log("paired devices: " + problem + "; " +
      (kept ? "kept it as " + item + ".bad and starting with an empty list" : "starting with an empty list"));
}

bool PairingStore::contains(const Fingerprint& fingerprint) const {
  std::lock_guard lock(mutex_);
  return std::any_of(devices_.begin(), devices_.end(),
                     [&](const PairedDevice& device) { return device.fingerprint == fingerprint; });
}

std::vector<PairedDevice> PairingStore::allDevices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

void PairingStore::add(PairedDevice device) {
  std::lock_guard lock(mutex_);
  std::erase_if(devices_, [&](const PairedDevice& old) { return old.fingerprint == device.fingerprint; });
  devices_.push_back(std::move(device));
  saveLocked();
}

void PairingStore::remove(const Fingerprint& fingerprint) {
  std::lock_guard lock(mutex_);
  std::erase_if(devices_, [&](const PairedDevice& device) { return device.fingerprint == fingerprint; });
  saveLocked();
}

void PairingStore::markSeen(const Fingerprint& fingerprint) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(devices_.begin(), devices_.end(),
                            [&](const PairedDevice& device) { return device.fingerprint == fingerprint; });
  if (found == devices_.end()) return;
  found->lastSeen = clock_();
  saveLocked();
}

void PairingStore::removeAll() {
  std::lock_guard lock(mutex_);
  devices_.clear();
  saveLocked();
}

void PairingStore::saveLocked() {
  (void)saveDevices(*secrets_, devices_, account_);
}

}  // namespace corvalin
