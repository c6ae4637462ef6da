#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "protocol/message_codec.h"
#include "protocol/transport.h"
#include "support/bytes.h"
#include "support/dispatch/queue.h"

namespace corvalin {

enum class FrameType : std::uint8_t { message = 1 };

// Largest payload a receiver accepts (inclusive). It bounds what one frame
// can claim before any byte of it arrives.
inline constexpr std::size_t maximumFrameLength = 16 * 1024 * 1024;
inline constexpr std::size_t kFrameHeaderLength = 5;

// Turns one stream into a sequence of frames, both ways:
//
//   type (1 byte, always 1) | length (u32 big-endian) | payload (length bytes)
//
// It reads frames and hands their payloads to `onFrame`, and frames payloads
// its owner has encoded. The frame layer knows nothing of message meaning;
// the typed helpers below only encode/decode around it, using the encoder
// and decoder this object holds for its stream.
//
// Queue: everything runs on `queue` (the owning session's serial queue):
// the stream delivers its callbacks there, `onFrame` and `onState` fire
// there, and the owner calls start/send/sendMessage there. Every callback
// the stream holds refers to this object weakly, so once the owner drops its
// last reference, nothing fires any more.
//
// A bad type byte, a length above maximumFrameLength, a short read or a read
// error cancel the stream; the owner learns of it only through `onState`.
// There is no close: the owner cancels the stream (cancel()) or the whole
// connection group.
class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
 public:
  using FrameHandler = std::function<void(FrameType type, Bytes payload)>;

  // The stream is not started yet; set the callbacks, then start().
  static std::shared_ptr<FramedConnection> create(StreamPtr stream, QueuePtr queue);

  // Each complete frame, in stream order, one at a time: the next header is
  // read only after this returns.
  FrameHandler onFrame;
  // Every state change of the stream.
  StateHandler onState;

  // Installs the state handler, starts the stream on the queue and reads the
  // first header.
  void start();

  // Frames `payload` and sends it as one piece of content. `completion` (if
  // any) gets the transport's result once it has processed the content. A
  // payload longer than the length field can describe is not sent; the
  // completion gets a frameTooLarge error.
  void send(BytesView payload, SendCompletion completion = {});

  // Encodes and sends one message. A message that cannot be encoded (a
  // non-finite double) is not sent; the completion (if any) gets the
  // encoding error, posted to the queue.
  void sendMessage(const ServerMessage& message, SendCompletion completion = {});
  void sendMessage(const ClientMessage& message, SendCompletion completion = {});

  // Decodes one payload with this stream's decoder.
  Result<ClientMessage> decodeClientMessage(BytesView payload) { return decoder.decodeClientMessage(payload); }
  Result<ServerMessage> decodeServerMessage(BytesView payload) { return decoder.decodeServerMessage(payload); }

  // Lowers (or restores) the largest payload this side reads; a longer
  // header cancels the stream like one above maximumFrameLength. A session
  // keeps it small until the device is admitted, so a stranger cannot make
  // the host reserve 16 MiB per stream. Applies from the next header.
  void setMaximumFrameLength(std::size_t length) { maximumLength_ = std::min(length, maximumFrameLength); }
  std::size_t maximumLength() const { return maximumLength_; }

  // Cancels the stream; reading stops and onState reports the end.
  void cancel();

  const StreamPtr& stream() const { return stream_; }
  const QueuePtr& queue() const { return queue_; }

  MessageEncoder encoder;
  MessageDecoder decoder;

 private:
  FramedConnection(StreamPtr stream, QueuePtr queue);

  void readHeader();
  void onHeader(const Bytes& header, const std::optional<Error>& error);
  void readBody(std::size_t length);
  void onBody(Bytes body, std::size_t length, const std::optional<Error>& error);
  void deliver(Bytes payload);
  template <class Message>
  void encodeAndSend(const Message& message, SendCompletion completion);
  void sendFrame(Bytes frame, SendCompletion completion);

  StreamPtr stream_;
  QueuePtr queue_;
  std::size_t maximumLength_ = maximumFrameLength;
};

using FramedConnectionPtr = std::shared_ptr<FramedConnection>;

}  // namespace corvalin
