#pragma once

#include <memory>

#include "quic/quic_config.h"
#include "quic/quic_connection_group.h"
#include "support/result.h"

namespace corvalin::quic {

// The client side of the transport (corvalin-device and tests): one UDP
// socket and one connection to host:port, served on a QUIC loop. The group
// reports `ready` once the server confirmed the handshake; streams are
// opened with openStream(), datagrams arrive through openDatagramFlow().
class QuicClient {
 public:
  // Starts the handshake at once; results wait for the group's start().
  static Result<std::shared_ptr<QuicConnectionGroup>> connect(QuicClientConfig config);
};

}  // namespace corvalin::quic
