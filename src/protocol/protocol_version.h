#pragma once

namespace corvalin {

// Sent in `welcome`, the only `hello` version the host accepts, and carried
// in the service discovery record.
inline constexpr int kProtocolVersion = 7;

}  // namespace corvalin
