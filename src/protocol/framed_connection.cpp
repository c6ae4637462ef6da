#include "protocol/framed_connection.h"

#include <cstring>
#include <limits>

#include "support/dispatch/queue_check.h"
#include "support/dispatch/weak.h"

namespace corvalin {
namespace {

void writeHeader(std::uint8_t* out, std::uint32_t length) {
  out[0] = static_cast<std::uint8_t>(FrameType::message);
  out[1] = static_cast<std::uint8_t>(length >> 24);
  out[2] = static_cast<std::uint8_t>(length >> 16);
  out[3] = static_cast<std::uint8_t>(length >> 8);
  out[4] = static_cast<std::uint8_t>(length);
}

Error frameTooLarge(std::size_t length) {
  return Error{kProtocolErrorDomain, static_cast<int>(ProtocolError::frameTooLarge),
               "payload of " + std::to_string(length) + " bytes does not fit a frame"};
}

}  // namespace

std::shared_ptr<FramedConnection> FramedConnection::create(StreamPtr stream, QueuePtr queue) {
  return std::shared_ptr<FramedConnection>(new FramedConnection(std::move(stream), std::move(queue)));
}

FramedConnection::FramedConnection(StreamPtr stream, QueuePtr queue)
    : stream_(std::move(stream)), queue_(std::move(queue)) {}

void FramedConnection::start() {
  CORVALIN_DCHECK_ON(queue_);
  auto self = shared_from_this();
  stream_->setStateHandler(
      weakly(self, [](FramedConnection& connection, ConnectionState state, const std::optional<Error>& error) {
        if (connection.onState) connection.onState(state, error);
      }));
  stream_->start(queue_);
  readHeader();
}

void FramedConnection::cancel() {
  stream_->cancel();
}

void FramedConnection::readHeader() {
  CORVALIN_DCHECK_ON(queue_);
  stream_->receive(
      kFrameHeaderLength,
      weakly(shared_from_this(), [](FramedConnection& connection, Bytes data, bool /*isComplete*/,
                                    const std::optional<Error>& error) { connection.onHeader(data, error); }));
}

void FramedConnection::onHeader(const Bytes& header, const std::optional<Error>& error) {
  CORVALIN_DCHECK_ON(queue_);
  if (error || header.size() != kFrameHeaderLength) {
    stream_->cancel();
    return;
  }
  std::uint8_t type = header[0];
  std::uint32_t length = (std::uint32_t{header[1]} << 24) | (std::uint32_t{header[2]} << 16) |
                         (std::uint32_t{header[3]} << 8) | std::uint32_t{header[4]};
  if (type != static_cast<std::uint8_t>(FrameType::message) || length > maximumLength_) {
    stream_->cancel();
    return;
  }
  // The weak callback holds this object strongly while it runs, so onFrame
  // may drop the owner's last reference.
  if (length == 0) {
    deliver(Bytes{});
    readHeader();
    return;
  }
  readBody(length);
}

void FramedConnection::readBody(std::size_t length) {
  CORVALIN_DCHECK_ON(queue_);
  stream_->receive(length, weakly(shared_from_this(), [length](FramedConnection& connection, Bytes data,
                                                               bool /*isComplete*/, const std::optional<Error>& error) {
                     connection.onBody(std::move(data), length, error);
                   }));
}

void FramedConnection::onBody(Bytes body, std::size_t length, const std::optional<Error>& error) {
  CORVALIN_DCHECK_ON(queue_);
  if (error || body.size() != length) {
    stream_->cancel();
    return;
  }
  deliver(std::move(body));
  readHeader();
}

void FramedConnection::deliver(Bytes payload) {
  CORVALIN_DCHECK_ON(queue_);
  if (onFrame) onFrame(FrameType::message, std::move(payload));
}

void FramedConnection::send(BytesView payload, SendCompletion completion) {
  CORVALIN_DCHECK_ON(queue_);
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
    // A truncated length would desynchronize the peer's reader for good.
    if (completion) queue_->post([completion, error = frameTooLarge(payload.size())] { completion(error); });
    return;
  }
  Bytes frame(kFrameHeaderLength + payload.size());
  writeHeader(frame.data(), static_cast<std::uint32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(frame.data() + kFrameHeaderLength, payload.data(), payload.size());
  sendFrame(std::move(frame), std::move(completion));
}

template <class Message>
void FramedConnection::encodeAndSend(const Message& message, SendCompletion completion) {
  CORVALIN_DCHECK_ON(queue_);
  // Encode straight behind room for the header: no second copy of the payload.
  Bytes frame(kFrameHeaderLength);
  auto encoded = encoder.encode(message, frame);
  if (!encoded) {
    if (completion) queue_->post([completion, error = encoded.error()] { completion(error); });
    return;
  }
  std::size_t length = frame.size() - kFrameHeaderLength;
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    if (completion) queue_->post([completion, error = frameTooLarge(length)] { completion(error); });
    return;
  }
  writeHeader(frame.data(), static_cast<std::uint32_t>(length));
  sendFrame(std::move(frame), std::move(completion));
}

void FramedConnection::sendMessage(const ServerMessage& message, SendCompletion completion) {
  encodeAndSend(message, std::move(completion));
}

void FramedConnection::sendMessage(const ClientMessage& message, SendCompletion completion) {
  encodeAndSend(message, std::move(completion));
}

void FramedConnection::sendFrame(Bytes frame, SendCompletion completion) {
  CORVALIN_DCHECK_ON(queue_);
  // The completion is the caller's: it does not need this object, so it is
  // handed to the stream as is.
  stream_->send(std::move(frame), std::move(completion));
}

}  // namespace corvalin
