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

Result<void> PairingStore::saveDevices(SecretStore& secrets, const std::vector<PairedDevice>& devices,
                                       std::string_view account) {
  const std::string json = encodePairedDevices(devices);
  auto written = secrets.write(itemName(account), toBytes(json));
  if (!written) log("paired devices: cannot save the list: " + written.error().text);
  return written;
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
  auto locked = secrets_->lockItem(itemName(account_));
  // Another process may have replaced it meanwhile.
  problem.clear();
  devices = loadDevices(*secrets_, account_, &problem);
  if (devices) {
    devices_ = std::move(*devices);
  } else if (!problem.empty()) {
    keepAsideLocked(problem);
  }
}

void PairingStore::keepAsideLocked(const std::string& problem) {
  // Keep what was there for the user instead of overwriting it later.
  auto kept = secrets_->keepAside(itemName(account_));
  log("paired devices: " + problem + "; " +
      (kept && !kept->empty()
           ? "kept it as " + *kept + " and using the list in memory (" + std::to_string(snapshot().size()) + " devices)"
           : "using the list in memory"));
}

std::vector<PairedDevice> PairingStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

bool PairingStore::contains(const Fingerprint& fingerprint) const {
  std::lock_guard lock(mutex_);
  return std::any_of(devices_.begin(), devices_.end(),
                     [&](const PairedDevice& device) { return device.fingerprint == fingerprint; });
}

std::vector<PairedDevice> PairingStore::allDevices() const {
  return snapshot();
}

Result<void> PairingStore::update(const std::function<bool(std::vector<PairedDevice>&)>& change, bool onlyOnceSaved) {
  std::lock_guard changing(changeMutex_);
  const std::string item = itemName(account_);
  auto itemLock = secrets_->lockItem(item);
  if (!itemLock) log("paired devices: " + itemLock.error().text + "; changing the list without the lock");

  // After a failed write the list in memory holds what the item lacks.
  std::optional<std::vector<PairedDevice>> stored;
  if (!unsaved_) {
    std::string problem;
    stored = loadDevices(*secrets_, account_, &problem);
    if (!stored && !problem.empty()) keepAsideLocked(problem);
  }
  std::vector<PairedDevice> devices = stored ? std::move(*stored) : snapshot();
  const std::vector<PairedDevice> before = devices;

  const bool write = change(devices);
  auto publish = [this](const std::vector<PairedDevice>& list) {
    std::lock_guard lock(mutex_);
    devices_ = list;
  };
  if (!write) {
    publish(devices);
    return {};
  }
  if (!onlyOnceSaved) publish(devices);
  auto saved = saveDevices(*secrets_, devices, account_);
  if (onlyOnceSaved) {
    // Nobody may connect on the strength of a change that is not stored.
    // The item is as it was, and so is `unsaved_`.
    publish(saved ? devices : before);
    if (saved) unsaved_ = false;
    return saved;
  }
  unsaved_ = !saved;
  return saved;
}

Result<void> PairingStore::add(PairedDevice device) {
  return update(
      [&](std::vector<PairedDevice>& devices) {
        std::erase_if(devices, [&](const PairedDevice& old) { return old.fingerprint == device.fingerprint; });
        devices.push_back(device);
        return true;
      },
      true);
}

void PairingStore::remove(const Fingerprint& fingerprint) {
  (void)update([&](std::vector<PairedDevice>& devices) {
    std::erase_if(devices, [&](const PairedDevice& device) { return device.fingerprint == fingerprint; });
    return true;
  });
}

void PairingStore::markSeen(const Fingerprint& fingerprint) {
  (void)update([&](std::vector<PairedDevice>& devices) {
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const PairedDevice& device) { return device.fingerprint == fingerprint; });
    if (found == devices.end()) return false;
    found->lastSeen = clock_();
    return true;
  });
}

void PairingStore::removeAll() {
  (void)update([](std::vector<PairedDevice>& devices) {
    devices.clear();
    return true;
  });
}

}  // namespace corvalin
