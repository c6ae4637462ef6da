#pragma once

#include <variant>

#include "protocol/client_message.h"
#include "protocol/server_message.h"

namespace corvalin::detail {

// The wire names of the cases, indexed like the variants.
inline constexpr const char* kClientCaseNames[] = {"pair",       "hello", "ping",           "requestApps", "open",
                                                   "stopStream", "quit",  "viewport",       "mouse",       "scroll",
                                                   "key",        "text",  "requestKeyframe"};
inline constexpr const char* kServerCaseNames[] = {"pairResult", "welcome", "apps",          "displays",
                                                   "running",    "opening", "streamStarted", "streamStopped",
                                                   "error",      "goodbye"};
static_assert(std::size(kClientCaseNames) == std::variant_size_v<ClientMessage::Value>);
static_assert(std::size(kServerCaseNames) == std::variant_size_v<ServerMessage::Value>);

}  // namespace corvalin::detail
