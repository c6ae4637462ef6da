// Decodes arbitrary bytes as both message unions. Whatever decodes must
// encode, decode back to an equal value, and encode to the same bytes again.
#include <cstdio>
#include <cstdlib>

#include "protocol/message_codec.h"

namespace {

template <class Message>
void roundTrip(corvalin::MessageDecoder& decoder, const corvalin::Result<Message>& decoded,
               corvalin::Result<Message> (corvalin::MessageDecoder::*decode)(corvalin::BytesView)) {
  if (!decoded) return;
  corvalin::MessageEncoder encoder;
  auto encoded = encoder.encode(*decoded);
  if (!encoded) {
    std::fprintf(stderr, "decoded message does not encode: %s\n", encoded.error().text.c_str());
    std::abort();
  }
  auto again = (decoder.*decode)(*encoded);
  if (!again) {
    std::fprintf(stderr, "re-encoded message does not decode: %s\n", again.error().text.c_str());
    std::abort();
  }
  if (!(*again == *decoded)) {
    std::fprintf(stderr, "round trip changed the message\n");
    std::abort();
  }
  auto reencoded = encoder.encode(*again);
  if (!reencoded || *reencoded != *encoded) {
    std::fprintf(stderr, "encoding is not stable\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static corvalin::MessageDecoder decoder;
  corvalin::BytesView input(data, size);
  roundTrip(decoder, decoder.decodeClientMessage(input), &corvalin::MessageDecoder::decodeClientMessage);
  roundTrip(decoder, decoder.decodeServerMessage(input), &corvalin::MessageDecoder::decodeServerMessage);
  return 0;
}
