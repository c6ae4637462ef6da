#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security/fingerprint.h"
#include "security/peer_verification.h"

// A peer's certificate bytes from the handshake.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const corvalin::Bytes der(data, data + size);
  (void)corvalin::certificateFingerprint(der);
  (void)corvalin::verifyPeer({der}, std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
  return 0;
}
