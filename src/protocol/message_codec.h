#pragma once

#include <memory>

#include "protocol/client_message.h"
#include "protocol/server_message.h"
#include "support/bytes.h"
#include "support/result.h"

// The JSON form of the control messages, the same rule for both unions:
//
//   {"<case>":{<field>:<value>,...}}
//
// - exactly one member, named by the case; its value is an object with one
//   member per field ("_0" for the unlabelled payloads of `viewport`,
//   `text`, `apps`, `displays`, `running` and `error`); cases without
//   payload have an empty object ({"ping":{}});
// - absent optionals are left out (not null); null reads as absent;
// - integers as JSON integers, doubles as JSON numbers (integral values
//   without a fraction, others in the shortest form that reads back
//   exactly), bytes as standard Base64 with padding, enums as their strings,
//   KeyModifiers as its raw value;
// - readers ignore members that name no case or no field and match the rest
//   by name, in any order.
//
// Decisions where JSON leaves room:
// - Integer fields accept any number whose value is integral and in the
//   field's range: `keyCode` 0...65535, `modifiers` 0...255,
//   `DisplayInfo.id` 0...4294967295, every other integer (`version`,
//   `clickCount`, `DisplayInfo.width`/`height`) the range of int64. So 36,
//   36.0 and 3.6e1 all read as 36; 36.5 fails.
// - Double fields accept any number that fits a double (1e400 fails, tiny
//   values read as 0). Encoding a non-finite double fails: no bytes.
// - Base64 is strict: the standard alphabet, length a multiple of four, at
//   most two '=' only at the end, zero pad bits, no whitespace.
// - Strings read must be valid UTF-8 (also after \u escapes: a lone
//   surrogate fails). Strings written are repaired: each invalid UTF-8
//   sequence becomes U+FFFD, so the output is always valid JSON.
// - A document nested deeper than 512 levels fails (it cannot be a message).
// - Within a case object the first member of a name counts.

namespace corvalin {

inline constexpr const char* kProtocolErrorDomain = "Protocol";

// Codes of Protocol errors.
enum class ProtocolError {
  typeMismatch = 1,   // wrong JSON type, or not exactly one case member
  keyNotFound = 2,    // a required field is missing
  valueNotFound = 3,  // a required field is null
  dataCorrupted = 4,  // not JSON, bad UTF-8, bad Base64, out of range, unknown enum string
  invalidValue = 5,   // encoding: a value JSON cannot carry (non-finite double)
  frameTooLarge = 6,  // sending: a payload longer than the length field can describe
};

// The text of the one-case-member rule's failure.
inline constexpr const char* kInvalidNumberOfKeysText = "Invalid number of keys found, expected one.";

// Writes messages as JSON. Holds no state; any thread.
class MessageEncoder {
 public:
  Result<Bytes> encode(const ServerMessage& message) const;
  Result<Bytes> encode(const ClientMessage& message) const;

  // Appends the JSON to `out`. On failure `out` is restored to its size
  // before the call.
  Result<void> encode(const ServerMessage& message, Bytes& out) const;
  Result<void> encode(const ClientMessage& message, Bytes& out) const;
};

// Reads messages from JSON. Holds a reusable parse arena, so one decoder per
// stream (per thread). Failures are values; the host drops such frames.
class MessageDecoder {
 public:
  MessageDecoder();
  ~MessageDecoder();
  MessageDecoder(MessageDecoder&&) noexcept;
  MessageDecoder& operator=(MessageDecoder&&) noexcept;

  Result<ClientMessage> decodeClientMessage(BytesView json);
  Result<ServerMessage> decodeServerMessage(BytesView json);

 private:
  struct Arena;
  std::unique_ptr<Arena> arena_;
};

}  // namespace corvalin
