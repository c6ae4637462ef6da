#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "protocol/message_types.h"
#include "support/bytes.h"

namespace corvalin {

// A message from the device to the host. One struct per case, named after
// the case ("requestApps" -> RequestApps); the JSON form is in
// message_codec.h. Field names are wire names (the JSON keys, `bundleID`
// included): keep their spelling.
struct ClientMessage {
  // An unpaired device asks to pair; `proof` is its pairing proof.
  struct Pair {
    std::string deviceName;
    Bytes proof;
    friend bool operator==(const Pair&, const Pair&) = default;
  };
  // A paired device introduces itself with its protocol version.
  struct Hello {
    std::string deviceName;
    std::int64_t version = 0;
    friend bool operator==(const Hello&, const Hello&) = default;
  };
  // Liveness only; never answered.
  struct Ping {
    friend bool operator==(const Ping&, const Ping&) = default;
  };
  struct RequestApps {
    friend bool operator==(const RequestApps&, const RequestApps&) = default;
  };
  // Open and stream an application, or a display ("display:<id>").
  struct Open {
    std::string bundleID;
    std::optional<corvalin::Viewport> viewport;
    friend bool operator==(const Open&, const Open&) = default;
  };
  struct StopStream {
    friend bool operator==(const StopStream&, const StopStream&) = default;
  };
  struct Quit {
    std::string bundleID;
    friend bool operator==(const Quit&, const Quit&) = default;
  };
  // The device's view size changed; absent: no fitted window wanted.
  struct Viewport {
    std::optional<corvalin::Viewport> viewport;  // JSON "_0"
    friend bool operator==(const Viewport&, const Viewport&) = default;
  };
  // `x`, `y`: fractions of the streamed area from its top-left corner.
  struct Mouse {
    MouseAction action = MouseAction::move;
    MouseButton button = MouseButton::left;
    double x = 0;
    double y = 0;
    std::int64_t clickCount = 0;
    friend bool operator==(const Mouse&, const Mouse&) = default;
  };
  // `dx`, `dy`: fractions of the streamed area's width and height.
  struct Scroll {
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct Key {
    std::uint16_t keyCode = 0;
    bool down = false;
    KeyModifiers modifiers;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Text {
    std::string text;  // JSON "_0"
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct RequestKeyframe {
    friend bool operator==(const RequestKeyframe&, const RequestKeyframe&) = default;
  };

  // In declaration order.
  using Value = std::variant<Pair, Hello, Ping, RequestApps, Open, StopStream, Quit, Viewport, Mouse, Scroll, Key, Text,
                             RequestKeyframe>;

  Value value;

  template <class Case, class = std::enable_if_t<std::is_constructible_v<Value, Case&&> &&
                                                 !std::is_same_v<std::decay_t<Case>, ClientMessage>>>
  ClientMessage(Case&& message) : value(std::forward<Case>(message)) {}

  template <class Case>
  bool is() const {
    return std::holds_alternative<Case>(value);
  }
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }

  friend bool operator==(const ClientMessage&, const ClientMessage&) = default;
};

// The case name as on the wire ("requestApps"); for logs.
const char* caseName(const ClientMessage& message);

}  // namespace corvalin
