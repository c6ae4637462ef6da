#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "support/result.h"

namespace corvalin {

// Fills `out` from GnuTLS's generator at key strength. A failing generator
// is an error: callers never go on with weak or partial bytes.
Result<void> randomBytes(std::span<std::uint8_t> out);

// Injectable source of random bytes (tests drive failures through it).
using RandomSource = std::function<Result<void>(std::span<std::uint8_t>)>;

}  // namespace corvalin
