#pragma once

#include <string>
#include <utility>

#include "support/result.h"

namespace corvalin {

// Error domain of the GNOME (Wayland) backends.
inline constexpr const char* kGnomeErrorDomain = "GNOME";

// The GNOME domain's codes. The numbers reach logs: never renumber.
enum class GnomeError : int {
  noSessionBus = 1,       // no session bus to talk to
  callFailed = 2,         // a D-Bus call was refused or timed out
  noExtension = 3,        // the window-control extension does not answer
  noWindow = 4,           // the window to record is not there (or not mapped yet)
  noDisplay = 5,          // the display to record is not there
  noPipeWire = 10,        // PipeWire could not be reached
  streamFailed = 11,      // mutter did not hand over a stream in time
  badConfiguration = 12,  // a capture configuration out of range
  sessionClosed = 13,     // the screen-cast session ended
};

inline Error gnomeError(GnomeError code, std::string text) {
  return Error{kGnomeErrorDomain, static_cast<int>(code), std::move(text)};
}

}  // namespace corvalin
