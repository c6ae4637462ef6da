#include "device/device_connection.h"

#include "quic/quic_client.h"
#include "security/peer_verification.h"

namespace corvalin::device {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kLateFrameGrace = std::chrono::milliseconds(300);
}  // namespace

struct DeviceConnection::Shared {
  std::shared_ptr<SerialQueue> queue = SerialQueue::create("device");
  std::shared_ptr<quic::QuicConnectionGroup> group;
  std::shared_ptr<FramedConnection> control;
  DatagramFlowPtr video;

  mutable std::mutex mutex;
  DatagramFlowPtr measured;  // the video flow, for its path figures
  std::condition_variable changed;
  bool ready = false;
  bool ended = false;
  std::string endReason;
  std::deque<Bytes> frames;

  void end(std::string reason) {
    std::lock_guard lock(mutex);
    if (ended) return;
    ended = true;
    endReason = std::move(reason);
    changed.notify_all();
  }

  template <class Predicate>
  bool waitUntil(Deadline deadline, Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, deadline, [&] { return predicate(); });
  }
};

Result<std::unique_ptr<DeviceConnection>> DeviceConnection::open(const DeviceIdentity& identity,
                                                                 const std::string& host, std::uint16_t port,
                                                                 const Fingerprint& pinned, Deadline deadline) {
  auto shared = std::make_shared<Shared>();
  quic::QuicClientConfig config;
  config.host = host;
  config.port = port;
  config.identity = quic::TlsIdentity{identity.certificateDer(), identity.privateKeyDer(), {}};
  config.verifyPeer = makePeerVerifier(pinnedPeerCheck(pinned));
  auto group = quic::QuicClient::connect(std::move(config));
  if (!group) return group.error();
  shared->group = *group;

  std::weak_ptr<Shared> weak = shared;
  shared->group->setStateHandler([weak](ConnectionState state, const std::optional<Error>& error) {
    auto self = weak.lock();
    if (!self) return;
    if (state == ConnectionState::ready) {
      std::lock_guard lock(self->mutex);
      self->ready = true;
      self->changed.notify_all();
    } else if (state == ConnectionState::failed) {
      self->end(error ? error->text : "the connection failed");
    } else if (state == ConnectionState::cancelled) {
      self->end("the connection was closed");
    }
  });
  shared->group->start(shared->queue);

  const bool settled = shared->waitUntil(deadline, [&] { return shared->ready || shared->ended; });
  {
    std::lock_guard lock(shared->mutex);
    if (!settled || !shared->ready) {
      const std::string why = shared->ended ? shared->endReason : "no answer from " + host;
      shared->group->cancel();
      return Error{"Device", 1, why};
    }
  }

  auto stream = shared->group->openStream();
  if (!stream) {
    shared->group->cancel();
    return stream.error();
  }
  std::optional<Error> startError;
  shared->queue->sync([&] {
    shared->control = FramedConnection::create(*stream, shared->queue);
    shared->control->onFrame = [weak](FrameType, Bytes payload) {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex);
        self->frames.push_back(std::move(payload));
        self->changed.notify_all();
      }
    };
    shared->control->onState = [weak](ConnectionState state, const std::optional<Error>& error) {
      auto self = weak.lock();
      if (!self) return;
      if (state == ConnectionState::failed || state == ConnectionState::cancelled) {
        self->end(error ? error->text : "the host closed the control stream");
      }
    };
    shared->control->start();
  });
  return std::unique_ptr<DeviceConnection>(new DeviceConnection(shared));
}

DeviceConnection::~DeviceConnection() {
  close();
}

Result<void> DeviceConnection::send(const ClientMessage& message, Deadline deadline) {
  if (auto json = MessageEncoder().encode(message); !json) return json.error();
  auto outcome = std::make_shared<std::optional<std::optional<Error>>>();
  auto shared = shared_;
  shared->queue->post([shared, outcome, message] {
    if (!shared->control) return;
    shared->control->sendMessage(message, [shared, outcome](const std::optional<Error>& error) {
      std::lock_guard lock(shared->mutex);
      *outcome = error;
      shared->changed.notify_all();
    });
  });
  if (!shared->waitUntil(deadline, [&] { return outcome->has_value() || shared->ended; })) {
    return Error{"Device", 1, "sending timed out"};
  }
  std::lock_guard lock(shared->mutex);
  if (!outcome->has_value()) return Error{"Device", 1, shared->endReason};
  if (**outcome) return Result<void>(***outcome);
  return {};
}

std::optional<Received> DeviceConnection::next(Deadline deadline) {
  shared_->waitUntil(deadline, [&] { return !shared_->frames.empty() || shared_->ended; });
  // The end of a connection can be reported before the last frames sent
  // ahead of it (a goodbye, a refusal) have been read out of the stream:
  // give those a moment to arrive.
  shared_->waitUntil(std::min(deadline, Clock::now() + kLateFrameGrace), [&] { return !shared_->frames.empty(); });
  std::lock_guard lock(shared_->mutex);
  if (shared_->frames.empty()) return std::nullopt;
  Bytes json = std::move(shared_->frames.front());
  shared_->frames.pop_front();
  MessageDecoder decoder;
  auto message = decoder.decodeServerMessage(json);
  return Received{std::move(json), std::move(message)};
}

std::optional<std::string> DeviceConnection::endReason() const {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->ended) return std::nullopt;
  return shared_->endReason;
}

Result<void> DeviceConnection::receiveDatagrams(std::function<void(Bytes datagram)> onDatagram) {
  Result<void> outcome;
  auto shared = shared_;
  shared->queue->sync([&] {
    auto flow = shared->group->openDatagramFlow();
    if (!flow) {
      outcome = flow.error();
      return;
    }
    shared->video = *flow;
    shared->video->setReceiveHandler(std::move(onDatagram));
    std::lock_guard lock(shared->mutex);
    shared->measured = shared->video;
  });
  return outcome;
}

std::optional<std::chrono::microseconds> DeviceConnection::smoothedRoundTrip() const {
  DatagramFlowPtr flow;
  {
    std::lock_guard lock(shared_->mutex);
    flow = shared_->measured;
  }
  if (!flow) return std::nullopt;
  const auto path = flow->pathState();
  if (!path) return std::nullopt;
  return path->smoothedRtt;
}

void DeviceConnection::close() {
  if (!shared_ || !shared_->group) return;
  shared_->group->cancel();
  auto shared = shared_;
  shared->queue->sync([shared] {
    shared->control.reset();
    if (shared->video) shared->video->setReceiveHandler(nullptr);
    shared->video.reset();
    std::lock_guard lock(shared->mutex);
    shared->measured.reset();
  });
}

}  // namespace corvalin::device
