#include "security/base64.h"

#include <array>
#include <cstdint>

namespace corvalin {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(BytesView bytes, std::string_view alphabet, bool fill) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(alphabet[(group >> 6) & 63]);
    text.push_back(alphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return text;
  const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
  text.push_back(alphabet[(group >> 18) & 63]);
  text.push_back(alphabet[(group >> 12) & 63]);
  if (rest == 2) text.push_back(alphabet[(group >> 6) & 63]);
  if (fill) text.append(rest == 1 ? "==" : "=");
  return text;
}

std::array<std::int8_t, 256> reverse(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

std::optional<Bytes> decode(std::string_view text, std::string_view alphabet, bool fill) {
  static const auto standardTable = reverse(kStandard);
  static const auto urlTable = reverse(kUrl);
  const auto& table = alphabet == kStandard ? standardTable : urlTable;

  if (fill) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.ends_with("==")) {
      text.remove_suffix(2);
    } else if (text.ends_with("=")) {
      text.remove_suffix(1);
    }
  }
  // One leftover character cannot carry a whole byte.
  if (text.size() % 4 == 1) return std::nullopt;

  Bytes bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    const int value = table[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(group >> bits));
      group &= (1u << bits) - 1;
    }
  }
  if (group != 0) return std::nullopt;  // non-zero unused bits
  return bytes;
}

}  // namespace

std::string base64Encode(BytesView bytes) {
  return encode(bytes, kStandard, true);
}
std::string base64UrlEncode(BytesView bytes) {
  return encode(bytes, kUrl, false);
}
std::optional<Bytes> base64Decode(std::string_view text) {
  return decode(text, kStandard, true);
}
std::optional<Bytes> base64UrlDecode(std::string_view text) {
  return decode(text, kUrl, false);
}

}  // namespace corvalin
