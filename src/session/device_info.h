#pragma once

#include <optional>
#include <string>

#include "support/uuid.h"

namespace corvalin {

// One admitted session as the user interface lists it.
struct DeviceInfo {
  Uuid id;                               // the session's id
  std::string name;                      // the device's name from its hello
  std::optional<std::string> app;        // what it streams: a bundle ID or "display:<id>"
  std::optional<std::string> appName{};  // that application's (or display's) name, once it streams

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace corvalin
