#pragma once

#include "platform/service_advertiser.h"
#include "support/result.h"

namespace corvalin::avahi {

inline constexpr const char* kErrorDomain = "Avahi";

// An Avahi error code (AVAHI_ERR_*) as an error value with Avahi's own text.
Error makeError(int code);

// The daemon or the system bus is not there (yet): discovery is absent, not
// refused, and comes back by itself when the daemon starts.
bool isDaemonUnavailable(int code);

// The system refused discovery to this program: the bus policy denied the
// call (AVAHI_ERR_ACCESS_DENIED) or the daemon's configuration forbids the
// operation (AVAHI_ERR_NOT_PERMITTED). Avahi has no per-program network
// permission, so these are the only refusals there are.
bool isPolicyRefusal(int code);

// What an advertisement that ended with `code` tells people.
AdvertiserState::Problem problemOf(int code);

}  // namespace corvalin::avahi
