// Frame records from the network: the parser must reject or accept without
// crashing, and whatever it accepts must serialize back to the same bytes.
#include <cstdlib>

#include "media/video_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const corvalin::BytesView record(data, size);
  auto packet = corvalin::parseFrameRecord(record);
  if (!packet) return 0;
  auto again = packet->serialized();
  if (!again || *again != corvalin::Bytes(record.begin(), record.end())) std::abort();
  return 0;
}
