#include "support/base64.h"

#include <array>
#include <cstdint>
#include <string>

namespace corvalin::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = makeDecodeTable();

// Two output characters per 12 input bits: halves the lookups.
struct PairTable {
  std::array<char, 4096 * 2> chars{};
  constexpr PairTable() {
    for (int i = 0; i < 4096; ++i) {
      chars[2 * i] = kAlphabet[i >> 6];
      chars[2 * i + 1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

}  // namespace

std::size_t encodedLength(std::size_t byteCount) {
  return (byteCount + 2) / 3 * 4;
}

void encode(BytesView bytes, char* out) {
  const std::uint8_t* in = bytes.data();
  std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    const char* hi = &kPairs.chars[2 * (v >> 12)];
    const char* lo = &kPairs.chars[2 * (v & 0xFFF)];
    out[0] = hi[0];
    out[1] = hi[1];
    out[2] = lo[0];
    out[3] = lo[1];
    out += 4;
  }
  std::size_t rest = n - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
  }
}

std::string encode(BytesView bytes) {
  std::string text(encodedLength(bytes.size()), '\0');
  encode(bytes, text.data());
  return text;
}

std::optional<Bytes> decode(std::string_view text) {
  std::size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  if (n == 0) return Bytes{};
  std::size_t padding = 0;
  if (text[n - 1] == '=') padding = text[n - 2] == '=' ? 2 : 1;

  Bytes bytes(n / 4 * 3 - padding);
  auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* out = bytes.data();
  std::size_t full = (n - (padding ? 4 : 0));
  for (std::size_t i = 0; i < full; i += 4) {
    std::uint32_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
    if ((a | b | c | d) & 0x80) return std::nullopt;
    std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    out[0] = static_cast<std::uint8_t>(v >> 16);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v);
    out += 3;
  }
  if (padding) {
    const unsigned char* last = in + n - 4;
    std::uint32_t a = kDecode[last[0]], b = kDecode[last[1]];
    std::uint32_t c = padding == 1 ? kDecode[last[2]] : 0;
    if ((a | b | c) & 0x80) return std::nullopt;
    std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
    // Non-zero pad bits would make two texts decode to the same bytes.
    if (padding == 2 ? (v & 0xFFFF) != 0 : (v & 0xFF) != 0) return std::nullopt;
    out[0] = static_cast<std::uint8_t>(v >> 16);
    if (padding == 1) out[1] = static_cast<std::uint8_t>(v >> 8);
  }
  return bytes;
}

namespace {
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::uint8_t, 256> makeUrlDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kUrlAlphabet[i])] = i;
  return table;
}
constexpr auto kUrlDecode = makeUrlDecodeTable();
}  // namespace

std::string encodeUrl(BytesView bytes) {
  std::string text = encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return text;
}

std::optional<Bytes> decodeUrl(std::string_view text) {
  // One leftover character cannot carry a whole byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    const std::uint8_t value = kUrlDecode[static_cast<unsigned char>(c)];
    if (value == kInvalid) return std::nullopt;
    group = (group << 6) | value;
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

}  // namespace corvalin::base64
