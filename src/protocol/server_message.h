#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "protocol/message_types.h"

namespace corvalin {

// A message from the host to the device. One struct per case, named after
// the case ("streamStarted" -> StreamStarted); the JSON form is in
// message_codec.h. Field names are wire names (the JSON keys, `bundleID`
// included): keep their spelling.
struct ServerMessage {
  struct PairResult {
    bool accepted = false;
    std::optional<std::string> reason;
    friend bool operator==(const PairResult&, const PairResult&) = default;
  };
  struct Welcome {
    std::string serverName;
    std::int64_t version = 0;
    friend bool operator==(const Welcome&, const Welcome&) = default;
  };
  struct Apps {
    std::vector<AppInfo> apps;  // JSON "_0"
    friend bool operator==(const Apps&, const Apps&) = default;
  };
  struct Displays {
    std::vector<DisplayInfo> displays;  // JSON "_0"
    friend bool operator==(const Displays&, const Displays&) = default;
  };
  // Bundle identifiers of the applications now running.
  struct Running {
    std::vector<std::string> bundleIDs;  // JSON "_0"
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct Opening {
    std::string bundleID;
    friend bool operator==(const Opening&, const Opening&) = default;
  };
  // `scale`: the capture's pixels per point.
  struct StreamStarted {
    std::string bundleID;
    std::string title;
    double scale = 1;
    friend bool operator==(const StreamStarted&, const StreamStarted&) = default;
  };
  // `reason` is absent when the device itself asked to stop.
  struct StreamStopped {
    std::string bundleID;
    std::optional<std::string> reason;
    friend bool operator==(const StreamStopped&, const StreamStopped&) = default;
  };
  // Free text; part of the vocabulary, never sent by the host.
  struct Error {
    std::string text;  // JSON "_0"
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct Goodbye {
    std::string reason;
    friend bool operator==(const Goodbye&, const Goodbye&) = default;
  };

  // In declaration order.
  using Value =
      std::variant<PairResult, Welcome, Apps, Displays, Running, Opening, StreamStarted, StreamStopped, Error, Goodbye>;

  Value value;

  template <class Case, class = std::enable_if_t<std::is_constructible_v<Value, Case&&> &&
                                                 !std::is_same_v<std::decay_t<Case>, ServerMessage>>>
  ServerMessage(Case&& message) : value(std::forward<Case>(message)) {}

  template <class Case>
  bool is() const {
    return std::holds_alternative<Case>(value);
  }
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }

  friend bool operator==(const ServerMessage&, const ServerMessage&) = default;
};

// The case name as on the wire ("streamStarted"); for logs.
const char* caseName(const ServerMessage& message);

}  // namespace corvalin
