#pragma once

#include <string>
#include <utility>

#include "support/result.h"

namespace corvalin {

// Error domain of the X11 backends.
inline constexpr const char* kX11ErrorDomain = "X11";

// The X11 domain's codes. The numbers reach logs: never renumber.
enum class X11Error : int {
  cannotConnect = 1,         // no connection to the X server
  noScreen = 2,              // the display names a screen the server lacks
  cannotInternAtom = 3,      // an atom the backends need could not be interned
  cannotListenToRoot = 4,    // the root window's property events were refused
  cannotCreateEventFd = 5,   // the wake-up descriptor of an event thread
  connectionLost = 10,       // the connection broke while capturing
  noSharedMemory = 20,       // shared memory for capture could not be made or mapped
  sharedMemoryRefused = 21,  // the X server could not attach the shared memory
};

inline Error x11Error(X11Error code, std::string text) {
  return Error{kX11ErrorDomain, static_cast<int>(code), std::move(text)};
}

}  // namespace corvalin
