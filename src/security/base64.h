#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace corvalin {

// RFC 4648 Base64. The standard form ("+", "/", "=" fill) is used by the
// paired-device list; the URL form ("-", "_", no fill) by the pairing link
// and the discovery record.
std::string base64Encode(BytesView bytes);
std::string base64UrlEncode(BytesView bytes);

// Strict decoders: the exact alphabet of their form, no white space, the
// fill (standard form) or its absence (URL form) as the encoder writes it,
// and zero unused bits in the last character, so every text decodes to at
// most one byte string and re-encodes to itself. Anything else is none.
std::optional<Bytes> base64Decode(std::string_view text);
std::optional<Bytes> base64UrlDecode(std::string_view text);

}  // namespace corvalin
