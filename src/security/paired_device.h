#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/fingerprint.h"

namespace corvalin {

// A device this computer trusts, identified by its key fingerprint. A value
// type; equal when all four fields are equal.
struct PairedDevice {
  Fingerprint fingerprint{};
  std::string name;  // from its pairing request
  std::chrono::system_clock::time_point pairedAt{};
  std::optional<std::chrono::system_clock::time_point> lastSeen;  // last admitted hello

  friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

// The stored form of the list: a compact JSON array of objects
//   {"fingerprint": standard Base64 (44 characters), "name": text,
//    "pairedAt": seconds since 2001-01-01T00:00:00Z with fraction,
//    "lastSeen": same, absent when none}
// Times come back to the microsecond.
std::string encodePairedDevices(const std::vector<PairedDevice>& devices);

// Reads that form: keys in any order, other keys ignored, a null
// "lastSeen" as absent. Anything else (not UTF-8 JSON, not an array, an
// entry that is not such an object, a fingerprint that is not 32 bytes, a
// time that is not a finite number within ±3000 years) gives none.
std::optional<std::vector<PairedDevice>> decodePairedDevices(std::string_view json);

// Seconds since 2001-01-01T00:00:00Z, and back (none when not finite or
// farther than ±1e11 s, which no clock time is).
double secondsSinceReferenceDate(std::chrono::system_clock::time_point time);
std::optional<std::chrono::system_clock::time_point> timeFromReferenceSeconds(double seconds);

}  // namespace corvalin
