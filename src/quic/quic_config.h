#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace corvalin::quic {

class QuicLoop;

// The ALPN and transport limits every Corvalin QUIC endpoint uses.
inline constexpr const char* kAlpn = "corvalin/1";
inline constexpr std::uint16_t kDefaultPort = 52400;
inline constexpr std::uint64_t kMaxDatagramFrameSize = 65535;
inline constexpr std::uint64_t kIdleTimeoutMs = 30000;
inline constexpr std::uint64_t kMaxPeerBidiStreams = 4;

// This side's certificate and key, both DER (the key as unencrypted PKCS#8).
struct TlsIdentity {
  Bytes certificateDer;
  Bytes privateKeyDer;
  // Certificates sent after this side's own. Corvalin peers never send any
  // (a device presents exactly one self-signed certificate); tests use it to
  // offer a longer chain.
  std::vector<Bytes> issuersDer;
};

// Called during the handshake with the peer's chain (DER, first = the peer's
// own certificate); false refuses the handshake. Runs on the QUIC loop
// thread, so it must only touch thread-safe state.
using PeerVerifier = std::function<bool(const std::vector<Bytes>& chainDer)>;

struct QuicServerConfig {
  std::string bindAddress = "0.0.0.0";  // "::" or "::1" for IPv6
  std::uint16_t port = kDefaultPort;    // 0 = ephemeral
  TlsIdentity identity;
  PeerVerifier verifyPeer;  // the device check; required
  std::shared_ptr<QuicLoop> loop;  // optional: share one I/O thread
};

struct QuicClientConfig {
  std::string host;  // an IP address
  std::uint16_t port = kDefaultPort;
  std::optional<TlsIdentity> identity;  // absent only to test refusals
  PeerVerifier verifyPeer;              // the pin check; required
  std::vector<std::string> alpn = {kAlpn};
  std::shared_ptr<QuicLoop> loop;
};

}  // namespace corvalin::quic
