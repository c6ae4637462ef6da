#pragma once

#include <cerrno>
#include <optional>
#include <string>

#include "protocol/transport.h"

namespace corvalin::quic {

inline Error transportError(int code, std::string text) {
  return Error{kTransportErrorDomain, code, std::move(text)};
}
inline Error cancelledError() {
  return transportError(ECANCELED, "cancelled");
}
inline Error connectionGoneError() {
  return transportError(ENOTCONN, "connection closed");
}

}  // namespace corvalin::quic
