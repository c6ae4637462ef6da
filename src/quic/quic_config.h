#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/transport.h"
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
  std::string bindAddress = "0.0.0.0";  // "::" serves IPv6 and IPv4 (dual stack)
  std::uint16_t port = kDefaultPort;    // 0 = ephemeral
  TlsIdentity identity;
  PeerVerifier verifyPeer;         // the device check; required
  std::shared_ptr<QuicLoop> loop;  // optional: share one I/O thread
  // Handshakes whose peer is not verified yet: how long one may take, how
  // many one source address and all together may have in progress (the
  // oldest makes way for a new one). Keep the first at most half the second.
  std::chrono::milliseconds unverifiedLife{5000};
  std::size_t handshakesPerSource = 128;
  std::size_t handshakesInProgress = 256;
  // Path MTU discovery raises the usable datagram size from the 1200-byte
  // minimum every QUIC path carries; off keeps that minimum for good.
  bool pathMtuDiscovery = true;
  // Told (on the QUIC loop thread) of every peer the check refused.
  std::function<void(const Endpoint& from)> onPeerRefused;
  // Asked (on the QUIC loop thread) when a verified device's packets come
  // from another address: false drops them, so the connection stays on its
  // path. Absent: every address may be taken (after QUIC's path check).
  std::function<bool(const Endpoint& to)> acceptsNewPath;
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
