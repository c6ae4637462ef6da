#pragma once

#include <cstdint>
#include <string_view>

namespace corvalin {

// Keeps the display on and the screen saver off while something streams.
// Implementations are thread-safe.
class DisplayPower {
 public:
  virtual ~DisplayPower() = default;

  // As if the user had just touched the machine: wakes the display and
  // restarts the idle countdown.
  virtual void declareUserActivity(std::string_view reason) = 0;

  // Holds the display awake until released. Returns the assertion's
  // identifier, or 0 when none could be taken.
  virtual std::uint32_t createAssertion(std::string_view name) = 0;
  virtual void releaseAssertion(std::uint32_t assertion) = 0;
};

}  // namespace corvalin
