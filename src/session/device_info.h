#pragma once

#include <optional>
#include <string>

#include "support/uuid.h"

namespace corvalin {

// One admitted session as the user interface lists it.
struct DeviceInfo {
  Uuid id;                         // the session's id
  std::string name;                // the device's name from its hello
  std::optional<std::string> app;  // what it streams: a bundle ID or "display:<id>"

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace corvalin
