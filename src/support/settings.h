#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace corvalin {

// The user's settings: a JSON object in $XDG_CONFIG_HOME/corvalin/settings.json.
// Thread-safe (one lock): the controller writes them on the main queue and
// the streaming code reads "sharperWindows" from session queues.
//
// A file that is not a JSON object reads as defaults; it is kept as
// settings.json.bad (or .bad.2, ... when that is taken) so the user's edits
// are not lost, and the next save writes a fresh file. So is a file that
// someone else may have written: a symbolic link, not a regular file, owned
// by another user or writable by group or others. A folder of this user
// that others may use is set to 0700 with a log line. Members other than
// the four below are preserved.
class Settings {
 public:
  static constexpr std::string_view kAllowPublicNetworks = "allowPublicNetworks";
  static constexpr std::string_view kAskEveryConnection = "askEveryConnection";
  static constexpr std::string_view kSharperWindows = "sharperWindows";
  static constexpr std::string_view kAdvertiseNearby = "advertiseNearby";

  explicit Settings(std::filesystem::path file);
  ~Settings();
  static std::filesystem::path defaultFile();

  // false when absent or not a Boolean
  bool allowPublicNetworks() const { return boolOr(kAllowPublicNetworks, false); }
  bool askEveryConnection() const { return boolOr(kAskEveryConnection, false); }
  bool advertiseNearby() const { return boolOr(kAdvertiseNearby, false); }
  // true unless a Boolean false is stored
  bool sharperWindows() const { return boolOr(kSharperWindows, true); }

  // The value holds for this run either way; the error says why it could
  // not be written to the file (and is logged).
  Result<void> setAllowPublicNetworks(bool value) { return setBool(kAllowPublicNetworks, value); }
  Result<void> setAskEveryConnection(bool value) { return setBool(kAskEveryConnection, value); }
  Result<void> setAdvertiseNearby(bool value) { return setBool(kAdvertiseNearby, value); }
  Result<void> setSharperWindows(bool value) { return setBool(kSharperWindows, value); }

  // The stored value when it is a Boolean.
  std::optional<bool> storedBool(std::string_view key) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  bool boolOr(std::string_view key, bool fallback) const { return storedBool(key).value_or(fallback); }
  Result<void> setBool(std::string_view key, bool value);
  void load();
  void keepAside(const std::string& problem);

  struct Document;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::unique_ptr<Document> document_;
};

}  // namespace corvalin
