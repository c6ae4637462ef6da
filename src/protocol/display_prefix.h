#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalin {

// A bundle identifier "display:<id>" names a whole display instead of an
// application; the same string comes back in `opening`, `streamStarted` and
// `streamStopped`.
inline constexpr std::string_view kDisplayPrefix = "display:";

// The display ID when `bundleID` is the prefix followed by one or more
// decimal digits (nothing else: no sign, no spaces) whose value fits an
// unsigned 32-bit integer; otherwise nullopt.
std::optional<std::uint32_t> displayIDFromBundleID(std::string_view bundleID);

// "display:<id>".
std::string displayBundleID(std::uint32_t displayID);

}  // namespace corvalin
