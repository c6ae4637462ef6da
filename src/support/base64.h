#pragma once

#include <optional>
#include <string_view>

#include "support/bytes.h"

namespace corvalin::base64 {

// Standard alphabet (RFC 4648), '=' padding, no line breaks.
std::size_t encodedLength(std::size_t byteCount);
// Writes exactly encodedLength(bytes.size()) characters at `out`.
void encode(BytesView bytes, char* out);
std::string encode(BytesView bytes);

// Strict: only the standard alphabet, length a multiple of four, at most two
// '=' and only at the end, pad bits zero. Anything else is nullopt.
std::optional<Bytes> decode(std::string_view text);

// The URL form (RFC 4648 section 5: "-" and "_", no '=' fill), used by the
// pairing link and the discovery record. Decoding is as strict: the exact
// alphabet, no fill, zero unused bits, so every text has one byte string.
std::string encodeUrl(BytesView bytes);
std::optional<Bytes> decodeUrl(std::string_view text);

}  // namespace corvalin::base64
