#pragma once

#include <optional>
#include <string>

#include "support/uuid.h"

namespace corvalin {

// One admitted session as the user interface lists it.
struct DeviceInfo {
  Uuid id;  // the session's id
  // The session reports the name from its hello; the server lists the
  // device under the name approved when it paired (stored with its key),
  // since a paired device may call itself anything.
  std::string name;
  std::optional<std::string> app;        // what it streams: a bundle ID or "display:<id>"
  std::optional<std::string> appName{};  // that application's (or display's) name, once it streams
  // The hello's name where it differs from `name`; shown only beside it.
  std::optional<std::string> claimedName{};

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace corvalin
