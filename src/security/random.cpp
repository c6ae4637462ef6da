#include "security/random.h"

#include <gnutls/crypto.h>

#include "security/gnutls_handles.h"

namespace corvalin {

Result<void> randomBytes(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (int rc = gnutls_rnd(GNUTLS_RND_KEY, out.data(), out.size()); rc < 0) return gnutlsError(rc);
  return {};
}

}  // namespace corvalin
