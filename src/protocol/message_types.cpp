#include "protocol/message_types.h"

#include <charconv>
#include <limits>

#include "protocol/case_names.h"
#include "protocol/client_message.h"
#include "protocol/display_prefix.h"
#include "protocol/server_message.h"

namespace corvalin {

const char* toString(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return "left";
    case MouseButton::right:
      return "right";
  }
  return "left";
}

const char* toString(MouseAction action) {
  switch (action) {
    case MouseAction::move:
      return "move";
    case MouseAction::down:
      return "down";
    case MouseAction::up:
      return "up";
    case MouseAction::drag:
      return "drag";
  }
  return "move";
}

std::optional<MouseButton> mouseButtonFromString(std::string_view text) {
  if (text == "left") return MouseButton::left;
  if (text == "right") return MouseButton::right;
  return std::nullopt;
}

std::optional<MouseAction> mouseActionFromString(std::string_view text) {
  if (text == "move") return MouseAction::move;
  if (text == "down") return MouseAction::down;
  if (text == "up") return MouseAction::up;
  if (text == "drag") return MouseAction::drag;
  return std::nullopt;
}

const char* caseName(const ClientMessage& message) {
  return detail::kClientCaseNames[message.value.index()];
}
const char* caseName(const ServerMessage& message) {
  return detail::kServerCaseNames[message.value.index()];
}

std::optional<std::uint32_t> displayIDFromBundleID(std::string_view bundleID) {
  if (!bundleID.starts_with(kDisplayPrefix)) return std::nullopt;
  std::string_view digits = bundleID.substr(kDisplayPrefix.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::string displayBundleID(std::uint32_t displayID) {
  return std::string(kDisplayPrefix) + std::to_string(displayID);
}

}  // namespace corvalin
