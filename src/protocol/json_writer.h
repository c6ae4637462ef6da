#pragma once

#include <cstdint>
#include <string_view>

#include "support/bytes.h"

namespace corvalin {

// A compact JSON writer appending to a byte buffer; the message encoder's
// tool. Containers nest at most 32 deep. Non-finite doubles are not written:
// they set failed() and the caller discards the output. Used on one thread
// at a time (the encoding caller's).
class JsonWriter {
 public:
  explicit JsonWriter(Bytes& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // A member name inside an object; the next value call writes its value.
  void key(std::string_view name);

  // Escapes as JSON needs and replaces invalid UTF-8 by U+FFFD.
  void string(std::string_view text);
  void boolean(bool value);
  void integer(std::int64_t value);
  // Integral values print without a fraction (1024), others in the shortest
  // form that reads back to the same double.
  void number(double value);
  // Standard Base64 text as a JSON string.
  void base64(BytesView bytes);

  bool failed() const { return failed_; }

 private:
  void separate();
  void writeString(std::string_view text);
  void append(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
  void append(char c) { out_.push_back(static_cast<std::uint8_t>(c)); }

  Bytes& out_;
  std::uint32_t hasItems_ = 0;  // bit per depth: the container already has an item
  int depth_ = 0;
  bool afterKey_ = false;
  bool failed_ = false;
};

}  // namespace corvalin
