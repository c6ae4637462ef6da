#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "support/bytes.h"

namespace corvalin {

// The few DER encodings the certificate builder needs, all with definite
// lengths: below 128 one byte, else 0x80 + the count of length bytes and
// the length big-endian in as few bytes as possible.
namespace der {
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kObjectIdentifier = 0x06;
inline constexpr std::uint8_t kUtf8String = 0x0C;
inline constexpr std::uint8_t kUtcTime = 0x17;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
inline constexpr std::uint8_t kContext0 = 0xA0;  // [0] constructed
}  // namespace der

Bytes derLength(std::size_t length);
Bytes derElement(std::uint8_t tag, BytesView content);

// A SEQUENCE or SET: derElement over the concatenated member encodings.
Bytes derSequence(std::initializer_list<BytesView> members);
Bytes derSet(std::initializer_list<BytesView> members);

Bytes derUtf8String(std::string_view text);
// 0x00 (no unused bits) followed by the bits.
Bytes derBitString(BytesView bits);

// A certificate time in UTC, whole seconds: UTCTime "yyMMddHHmmssZ" for the
// years 1950 to 2049, which a two-digit year can name; GeneralizedTime
// "yyyyMMddHHmmssZ" outside them, as X.509 readers expect.
Bytes derTime(std::chrono::system_clock::time_point time);

}  // namespace corvalin
