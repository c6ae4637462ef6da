#include <cstddef>
#include <cstdint>
#include <string_view>

#include "security/pairing_invite.h"

// A parsed link must survive a round trip through linkURL unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto invite = corvalin::parsePairingLink(text);
  if (invite) {
    auto again = corvalin::parsePairingLink(corvalin::linkURL(*invite));
    if (!again || !(*again == *invite)) __builtin_trap();
  }
  return 0;
}
