#pragma once

#include <cstdint>
#include <string>

#include "support/result.h"

namespace corvalin {

// Why the server serves nothing, said for the person at this computer: the
// state in a few words for the panel's header, then what happened and what
// to do in whole sentences. The raw error stays in the log.
struct StartFailure {
  std::string headline;  // "Devices can't connect: UDP port 52400 is in use"
  std::string advice;

  friend bool operator==(const StartFailure&, const StartFailure&) = default;
};

// The listener could not be made or failed on `port`.
StartFailure listenFailure(const Error& error, std::uint16_t port);

// No identity: it could not be read, made or stored. `folder` is where the
// host keeps its key, paired devices and settings (empty: not known).
StartFailure identityFailure(const Error& error, const std::string& folder);

// The system's words for why a file operation failed ("Permission denied"),
// from an error of the file layer, the secret store, the transport or the
// identity's store steps; other errors give their text.
std::string systemReason(const Error& error);

}  // namespace corvalin
