#include "security/der.h"

#include <ctime>
#include <string>

namespace corvalin {

Bytes derLength(std::size_t length) {
  if (length < 128) return Bytes{static_cast<std::uint8_t>(length)};
  Bytes digits;
  for (std::size_t rest = length; rest != 0; rest >>= 8)
    digits.insert(digits.begin(), static_cast<std::uint8_t>(rest & 0xFF));
  Bytes encoded{static_cast<std::uint8_t>(0x80 | digits.size())};
  encoded.insert(encoded.end(), digits.begin(), digits.end());
  return encoded;
}

Bytes derElement(std::uint8_t tag, BytesView content) {
  Bytes element{tag};
  const Bytes length = derLength(content.size());
  element.reserve(1 + length.size() + content.size());
  element.insert(element.end(), length.begin(), length.end());
  element.insert(element.end(), content.begin(), content.end());
  return element;
}

namespace {
Bytes constructed(std::uint8_t tag, std::initializer_list<BytesView> members) {
  Bytes content;
  for (BytesView member : members) content.insert(content.end(), member.begin(), member.end());
  return derElement(tag, content);
}
}  // namespace

Bytes derSequence(std::initializer_list<BytesView> members) {
  return constructed(der::kSequence, members);
}
Bytes derSet(std::initializer_list<BytesView> members) {
  return constructed(der::kSet, members);
}

Bytes derUtf8String(std::string_view text) {
  return derElement(der::kUtf8String, toBytes(text));
}

Bytes derBitString(BytesView bits) {
  Bytes content{0x00};
  content.insert(content.end(), bits.begin(), bits.end());
  return derElement(der::kBitString, content);
}

Bytes derTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  const int year = parts.tm_year + 1900;
  const bool utcTime = year >= 1950 && year <= 2049;
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, utcTime ? "%y%m%d%H%M%SZ" : "%Y%m%d%H%M%SZ", &parts);
  return derElement(utcTime ? der::kUtcTime : der::kGeneralizedTime, toBytes(std::string_view(text, length)));
}

}  // namespace corvalin
