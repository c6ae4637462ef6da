#include "platform/avahi/avahi_error.h"

#include <avahi-common/error.h>

namespace corvalin::avahi {

Error makeError(int code) {
  const char* text = avahi_strerror(code);
  return Error{kErrorDomain, code, text ? text : "Unknown error"};
}

bool isDaemonUnavailable(int code) {
  return code == AVAHI_ERR_NO_DAEMON || code == AVAHI_ERR_DBUS_ERROR || code == AVAHI_ERR_DISCONNECTED;
}

bool isPolicyRefusal(int code) {
  return code == AVAHI_ERR_ACCESS_DENIED || code == AVAHI_ERR_NOT_PERMITTED;
}

AdvertiserState::Problem problemOf(int code) {
  if (isDaemonUnavailable(code)) return AdvertiserState::Problem::daemonNotRunning;
  if (isPolicyRefusal(code)) return AdvertiserState::Problem::refusedByPolicy;
  if (code == AVAHI_ERR_COLLISION) return AdvertiserState::Problem::nameTaken;
  return AdvertiserState::Problem::other;
}

}  // namespace corvalin::avahi
