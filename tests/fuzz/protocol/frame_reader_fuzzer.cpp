// Drives a FramedConnection over an in-memory stream with arbitrary bytes
// cut into arbitrary chunks, and checks what it delivers against a plain
// reading of the same bytes.
//
// Input: byte 0 seeds the chunk sizes; byte 1 holds flags (bit 0: the peer
// finishes after the last byte; bit 1: the owner lets go inside onFrame
// number (flags >> 2) & 7); the rest is the stream.
#include <cstdio>
#include <cstdlib>

#include "manual_queue.h"
#include "protocol/framed_connection.h"
#include "protocol/memory_stream.h"

namespace {

using namespace corvalin;

struct Expected {
  std::vector<Bytes> frames;
  bool cancelled = false;
};

Expected readPlainly(BytesView bytes, bool finished) {
  Expected expected;
  std::size_t at = 0;
  for (;;) {
    std::size_t left = bytes.size() - at;
    if (left < kFrameHeaderLength) {
      expected.cancelled = finished;
      return expected;
    }
    const std::uint8_t* h = bytes.data() + at;
    std::uint32_t length =
        (std::uint32_t{h[1]} << 24) | (std::uint32_t{h[2]} << 16) | (std::uint32_t{h[3]} << 8) | h[4];
    if (h[0] != 1 || length > maximumFrameLength) {
      expected.cancelled = true;
      return expected;
    }
    if (left - kFrameHeaderLength < length) {
      expected.cancelled = finished;
      return expected;
    }
    expected.frames.emplace_back(h + kFrameHeaderLength, h + kFrameHeaderLength + length);
    at += kFrameHeaderLength + length;
  }
}

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "frame reader: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint32_t seed = data[0];
  bool finish = data[1] & 1;
  bool dropOwner = data[1] & 2;
  std::size_t dropAfter = (data[1] >> 2) & 7;
  BytesView bytes(data + 2, size - 2);

  auto queue = std::make_shared<testing::ManualQueue>();
  auto stream = std::make_shared<testing::MemoryStream>();
  auto connection = FramedConnection::create(stream, queue);
  bool dropped = false;
  std::vector<Bytes> frames;
  connection->onFrame = [&](FrameType type, Bytes payload) {
    check(type == FrameType::message, "wrong frame type delivered");
    check(!dropped, "onFrame after the owner let go");
    frames.push_back(std::move(payload));
    if (dropOwner && frames.size() == dropAfter + 1) {
      dropped = true;
      connection.reset();
    }
  };
  queue->runNow([&] { connection->start(); });
  queue->drain();

  std::size_t at = 0;
  while (at < bytes.size()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t chunk = 1 + (seed >> 16) % 64;
    if ((seed >> 8) % 8 == 0) chunk = bytes.size() - at;  // sometimes everything at once
    chunk = std::min(chunk, bytes.size() - at);
    stream->pushIncoming(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + chunk)));
    at += chunk;
    if (seed & 1) queue->drain();
  }
  if (finish) stream->finishIncoming();
  queue->drain();

  Expected expected = readPlainly(bytes, finish);
  if (dropped) {
    // The owner let go: frames up to that one, then nothing (not even the
    // cancel of a later bad header: nobody reads any more).
    expected.frames.resize(std::min(expected.frames.size(), dropAfter + 1));
    check(frames == expected.frames, "frames differ up to the owner letting go");
    return 0;
  }
  check(frames == expected.frames, "frames differ from a plain reading");
  check(stream->cancelled() == expected.cancelled, "cancel state differs from a plain reading");
  if (!stream->cancelled()) check(stream->pendingReceives() == 1, "not waiting for more bytes");
  return 0;
}
