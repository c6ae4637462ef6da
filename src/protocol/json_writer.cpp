// ---- Why not RapidJSON's writer ---------------------------------------------
// The decoder reads with RapidJSON; the writer stays this one. RapidJSON
// 1.1's Writer (Debian 12) behind this same interface fails 5 of the 15
// codec tests: integral doubles print as "1024.0" and "-0.0", exponents as
// "1e21" and "1e-7" (here "1e+21", "1e-07"), control characters escape with
// capital hex ("\u001F"), and invalid UTF-8 goes through as it is, which
// makes invalid JSON where this writer puts U+FFFD. With numbers printed by
// std::to_chars, strings repaired first and Base64 written in place, only
// the capital hex is left, and the Writer has no setting for it. Nor is it
// faster (codec_benchmark, CPU time, 16 interleaved runs on a loaded
// machine, medians): `streamStarted` 262 ns here, 332 ns as it is (x1.29),
// 375 ns adapted (x1.41); the 150-app list (3.3 MB) 1.55 ms here, 4.62 ms
// as it is (x3.07: Base64 through a copy), 1.62 ms adapted (x1.02).

#include "protocol/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "support/base64.h"
#include "support/utf8.h"

namespace corvalin {
namespace {

// 0: copy as is; 1: needs an escape; 2: start of a multi-byte sequence.
constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = 1;
  classes['"'] = 1;
  classes['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = 2;
  return classes;
}
constexpr auto kClasses = makeClasses();

}  // namespace

void JsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ > 0) {
    std::uint32_t bit = 1u << (depth_ - 1);
    if (hasItems_ & bit) append(',');
    hasItems_ |= bit;
  }
}

void JsonWriter::beginObject() {
  separate();
  append('{');
  ++depth_;
  hasItems_ &= ~(1u << (depth_ - 1));
}

void JsonWriter::endObject() {
  --depth_;
  append('}');
}

void JsonWriter::beginArray() {
  separate();
  append('[');
  ++depth_;
  hasItems_ &= ~(1u << (depth_ - 1));
}

void JsonWriter::endArray() {
  --depth_;
  append(']');
}

void JsonWriter::key(std::string_view name) {
  separate();
  writeString(name);
  append(':');
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  separate();
  writeString(text);
}

void JsonWriter::writeString(std::string_view text) {
  append('"');
  std::size_t i = 0, runStart = 0, n = text.size();
  while (i < n) {
    auto c = static_cast<std::uint8_t>(text[i]);
    std::uint8_t cls = kClasses[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      std::size_t invalid = 0;
      std::size_t length = utf8::sequenceLength(text.substr(i), &invalid);
      if (length != 0) {
        i += length;
        continue;
      }
      append(text.substr(runStart, i - runStart));
      append("\xEF\xBF\xBD");
      i += invalid;
      runStart = i;
      continue;
    }
    append(text.substr(runStart, i - runStart));
    switch (c) {
      case '"':
        append("\\\"");
        break;
      case '\\':
        append("\\\\");
        break;
      case '\b':
        append("\\b");
        break;
      case '\f':
        append("\\f");
        break;
      case '\n':
        append("\\n");
        break;
      case '\r':
        append("\\r");
        break;
      case '\t':
        append("\\t");
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        append(std::string_view(escape, sizeof escape));
      }
    }
    ++i;
    runStart = i;
  }
  append(text.substr(runStart, n - runStart));
  append('"');
}

void JsonWriter::boolean(bool value) {
  separate();
  append(value ? "true" : "false");
}

void JsonWriter::integer(std::int64_t value) {
  separate();
  char text[24];
  auto result = std::to_chars(text, text + sizeof text, value);
  append(std::string_view(text, result.ptr - text));
}

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) {
    failed_ = true;
    return;
  }
  separate();
  char text[32];
  // Shortest round-trip form; integral values come out without a fraction
  // ("1024", large ones as "1e+21").
  auto result = std::to_chars(text, text + sizeof text, value);
  append(std::string_view(text, result.ptr - text));
}

void JsonWriter::base64(BytesView bytes) {
  separate();
  std::size_t start = out_.size();
  std::size_t length = base64::encodedLength(bytes.size());
  out_.resize(start + length + 2);
  char* text = reinterpret_cast<char*>(out_.data() + start);
  text[0] = '"';
  base64::encode(bytes, text + 1);
  text[length + 1] = '"';
}

}  // namespace corvalin
