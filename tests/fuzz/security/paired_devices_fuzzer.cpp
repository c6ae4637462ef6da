#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "security/paired_device.h"

namespace {

// Stored times are doubles: far from the present (centuries away) they
// keep only some microseconds of precision, so times compare loosely.
bool closeEnough(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b) {
  return std::chrono::abs(a - b) <= std::chrono::microseconds(50);
}

bool same(const corvalin::PairedDevice& a, const corvalin::PairedDevice& b) {
  if (a.fingerprint != b.fingerprint || a.name != b.name || !closeEnough(a.pairedAt, b.pairedAt)) return false;
  if (a.lastSeen.has_value() != b.lastSeen.has_value()) return false;
  return !a.lastSeen || closeEnough(*a.lastSeen, *b.lastSeen);
}

}  // namespace

// A decoded list must encode to JSON that decodes to the same list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto devices = corvalin::decodePairedDevices(text);
  if (devices) {
    auto again = corvalin::decodePairedDevices(corvalin::encodePairedDevices(*devices));
    if (!again || again->size() != devices->size()) __builtin_trap();
    for (std::size_t i = 0; i < devices->size(); ++i) {
      if (!same((*devices)[i], (*again)[i])) __builtin_trap();
    }
  }
  return 0;
}
