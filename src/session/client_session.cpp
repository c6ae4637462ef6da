#include "session/client_session.h"

#include <utility>

#include "protocol/framed_connection.h"
#include "protocol/message_codec.h"
#include "protocol/protocol_version.h"
#include "session/input_injector.h"
#include "session/stream_controller.h"
#include "session/text_prefix.h"
#include "support/dispatch/queue_check.h"
#include "support/dispatch/weak.h"
#include "support/grapheme_text.h"
#include "support/log.h"

namespace corvalin {

namespace {
// How the transport reports a peer's CONNECTION_CLOSE without an error.
constexpr std::string_view kPeerClosedNormally = "closed by the peer (application code 0)";
}  // namespace

ClientSession::Ptr ClientSession::create(ConnectionGroupPtr group, SessionEnvironmentPtr environment,
                                         const Runtime& runtime) {
  Ptr session(new ClientSession(std::move(group), std::move(environment), runtime));
  std::weak_ptr<ClientSession> weak = session;
  StreamController::SessionHooks hooks;
  hooks.send = [weak](const ServerMessage& message) {
    auto self = weak.lock();
    return self && self->send(message);
  };
  hooks.publishUpdate = [weak] {
    if (auto self = weak.lock()) self->publishUpdate();
  };
  hooks.streamStopped = [weak] {
    if (auto self = weak.lock()) self->input_->releaseAll();
  };
  auto platform = session->environment_->makeSessionPlatform();
  session->input_ = InputInjector::create(
      InputInjector::Services{platform.input, platform.windows, runtime.scheduler, session->queue_});
  session->stream_ =
      StreamController::create(runtime, session->queue_, std::move(platform), session->environment_, std::move(hooks));
  return session;
}

ClientSession::ClientSession(ConnectionGroupPtr group, SessionEnvironmentPtr environment, const Runtime& runtime)
    : runtime_(runtime),
      queue_(runtime.queues->makeSerialQueue("corvalin.session")),
      group_(std::move(group)),
      environment_(std::move(environment)) {}

const std::optional<Viewport>& ClientSession::viewport() const {
  return stream_->viewport();
}
std::uint64_t ClientSession::openGeneration() const {
  return stream_->openGeneration();
}

ClientSession::~ClientSession() {
  // A session dropped without close() still lets go of its connection.
  if (closed_) return;
  for (auto& candidate : candidates_) candidate->cancel();
  for (auto& stream : pending_) stream->cancel();
  group_->cancel();
}

std::optional<Fingerprint> ClientSession::fingerprint() const {
  std::lock_guard lock(fingerprintLock_);
  return fingerprint_;
}

std::string ClientSession::shortFingerprintText() const {
  const auto value = fingerprint();
  return value ? shortFingerprint(*value) : std::string();
}

void ClientSession::onMain(std::function<void(const Ptr&)> body) {
  // Only a weak hold crosses to the main queue: the session never ends its
  // life there because of this task.
  runtime_.main->post([weak = weak_from_this(), body = std::move(body)] {
    if (auto self = weak.lock()) body(self);
  });
}

// ---- Public operations: each hops onto the session queue --------------------

void ClientSession::start() {
  queue_->post(weakly(shared_from_this(), [](ClientSession& self) { self.startOnQueue(); }));
}

void ClientSession::begin(const Fingerprint& fingerprint, bool paired) {
  {
    std::lock_guard lock(fingerprintLock_);
    fingerprint_ = fingerprint;
  }
  queue_->post(weakly(shared_from_this(), [paired](ClientSession& self) { self.beginOnQueue(paired); }));
}

void ClientSession::sendPairResult(bool accepted, std::optional<std::string> reason) {
  queue_->post(weakly(shared_from_this(), [accepted, reason = std::move(reason)](ClientSession& self) {
    self.sendPairResultOnQueue(accepted, reason);
  }));
}

void ClientSession::admit() {
  queue_->post(weakly(shared_from_this(), [](ClientSession& self) { self.admitOnQueue(); }));
}

void ClientSession::goodbye(std::optional<std::string> reason) {
  queue_->post(
      weakly(shared_from_this(), [reason = std::move(reason)](ClientSession& self) { self.goodbyeOnQueue(reason); }));
}

void ClientSession::sendRunning(std::vector<std::string> bundleIDs) {
  queue_->post(weakly(shared_from_this(),
                      [bundleIDs = std::move(bundleIDs)](ClientSession& self) { self.sendRunningOnQueue(bundleIDs); }));
}

void ClientSession::close() {
  queue_->post(weakly(shared_from_this(), [](ClientSession& self) { self.closeOnQueue(); }));
}

// ---- Lifecycle --------------------------------------------------------------

void ClientSession::startOnQueue() {
  CORVALIN_DCHECK_ON(queue_);
  auto self = shared_from_this();
  // The group runs on this queue, so its handlers are already on it.
  group_->setNewStreamHandler(
      weakly(self, [](ClientSession& session, StreamPtr stream) { session.attach(std::move(stream)); }));
  group_->setStateHandler(
      weakly(self, [](ClientSession& session, ConnectionState state, const std::optional<Error>& error) {
        session.handleGroupState(state, error);
      }));
  // Datagrams the device sends are never read: the host ignores them.
  group_->start(queue_);
  handshakeTimer_ = runtime_.scheduler->after(queue_, kHandshakeTimeout, weakly(self, [](ClientSession& session) {
                                                if (session.closed_ || session.began_) return;
                                                log("closing: handshake not finished in time");
                                                session.closeOnQueue();
                                              }));
}

void ClientSession::handleGroupState(ConnectionState state, const std::optional<Error>& error) {
  CORVALIN_DCHECK_ON(queue_);
  switch (state) {
    case ConnectionState::ready:
      reportReady();
      break;
    case ConnectionState::failed:
      // Application code 0 is the device's own orderly close, not a failure.
      if (error && error->text.starts_with(kPeerClosedNormally)) {
        const std::string who = shortFingerprintText();
        log("connection closed by the device" + (who.empty() ? std::string() : " " + who));
      } else {
        log("connection failed: " + (error ? error->text : std::string("unknown error")));
      }
      closeOnQueue();
      break;
    case ConnectionState::cancelled:
      closeOnQueue();
      break;
    default:
      break;
  }
}

void ClientSession::reportReady() {
  // Only the first certificate names the device; the TLS check has already
  // refused longer chains.
  std::optional<Fingerprint> peer;
  const auto chain = group_->peerCertificateChain();
  if (!chain.empty()) {
    if (auto value = certificateFingerprint(chain.front())) peer = *value;
  }
  onMain([peer](const Ptr& self) {
    if (self->onReady) self->onReady(self, peer);
  });
}

void ClientSession::beginOnQueue(bool paired) {
  CORVALIN_DCHECK_ON(queue_);
  if (closed_ || began_) return;
  began_ = true;
  paired_ = paired;
  openVideoFlow();
  auto parked = std::exchange(pending_, {});
  for (auto& stream : parked) attach(std::move(stream));
  // The rule is judged with the values at firing time; only the length
  // depends on how the session began.
  helloTimer_ = runtime_.scheduler->after(queue_, paired ? kPairedHelloTimeout : kUnpairedHelloTimeout,
                                          weakly(shared_from_this(), [](ClientSession& self) { self.checkHello(); }));
}

void ClientSession::checkHello() {
  if (closed_) return;
  // A pair request, also from a paired device pairing again, waits for the
  // person's answer instead.
  const bool waitingForAnswer = pairRequested_ && !pairAnswered_;
  const bool silent = paired_ ? !deviceName_.has_value() && !waitingForAnswer : !pairRequested_;
  if (!silent) return;
  log("closing " + shortFingerprintText() + ": no hello/pairing in time");
  closeOnQueue();
}

void ClientSession::openVideoFlow() {
  if (video_ || closed_) return;
  auto flow = group_->openDatagramFlow();
  if (!flow) {
    log("could not open video datagram flow");
    return;
  }
  video_ = environment_->makeVideoSender(std::move(flow.value()));
  stream_->setVideo(video_);
}

void ClientSession::attach(StreamPtr stream) {
  CORVALIN_DCHECK_ON(queue_);
  if (closed_) {
    stream->cancel();
    return;
  }
  if (!began_) {
    // Not read before the server has decided about the device.
    pending_.push_back(std::move(stream));
    return;
  }
  auto framed = FramedConnection::create(std::move(stream), queue_);
  if (!admitted_) framed->setMaximumFrameLength(kHandshakeFrameLength);
  std::weak_ptr<FramedConnection> weakFramed = framed;
  auto self = shared_from_this();
  framed->onFrame = weakly(self, [weakFramed](ClientSession& session, FrameType, Bytes payload) {
    if (auto strong = weakFramed.lock()) session.handleFrame(strong, payload);
  });
  framed->onState =
      weakly(self, [weakFramed](ClientSession& session, ConnectionState state, const std::optional<Error>&) {
        if (auto strong = weakFramed.lock()) session.handleStreamState(strong, state);
      });
  candidates_.push_back(framed);
  framed->start();
}

void ClientSession::handleStreamState(const std::shared_ptr<FramedConnection>& framed, ConnectionState state) {
  CORVALIN_DCHECK_ON(queue_);
  if (framed != conn_) {
    // A stream that ended and is not the control stream is forgotten, so a
    // device opening and resetting streams costs nothing that lasts.
    if (state == ConnectionState::failed || state == ConnectionState::cancelled) std::erase(candidates_, framed);
    return;
  }
  if (state == ConnectionState::failed || state == ConnectionState::cancelled) closeOnQueue();
}

void ClientSession::handleFrame(const std::shared_ptr<FramedConnection>& framed, const Bytes& payload) {
  CORVALIN_DCHECK_ON(queue_);
  if (closed_) return;
  // The device's first stream that speaks is its control stream.
  if (!conn_) conn_ = framed;
  if (framed != conn_) return;
  if (deferredGoodbye_) {
    goodbyeOnQueue(std::exchange(deferredGoodbye_, std::nullopt));
    return;
  }
  auto message = conn_->decoder.decodeClientMessage(payload);
  if (!message) return;  // undecodable: dropped without reply or log
  if (admitted_) {
    handle(*message);
  } else {
    handleHandshakeMessage(*message);
  }
}

void ClientSession::handleHandshakeMessage(const ClientMessage& message) {
  const auto* pair = message.as<ClientMessage::Pair>();
  // A device waiting for the answer to its pairing request may keep the
  // connection alive with pings.
  if (message.is<ClientMessage::Ping>() && (paired_ || pairRequested_)) return;
  // A paired device that pairs again (it lost its own record of this
  // computer) is asked about like a new one; the answer replaces its entry.
  if (pair && !pairRequested_ && (!paired_ || !deviceName_)) {
    pairRequested_ = true;
    onMain([name = graphemePrefix(pair->deviceName, kMaximumDeviceNameLength), proof = pair->proof](const Ptr& self) {
      if (self->onPairRequest) self->onPairRequest(self, name, proof);
    });
    return;
  }
  if (!paired_) {
    log("unpaired device " + shortFingerprintText() + " sent something other than a pairing request");
    closeOnQueue();
    return;
  }
  const auto* hello = message.as<ClientMessage::Hello>();
  if (!hello || deviceName_) {
    closeOnQueue();
    return;
  }
  if (hello->version != kProtocolVersion) {
    goodbyeOnQueue(std::string(kVersionMismatchReason));
    return;
  }
  deviceName_ = graphemePrefix(hello->deviceName, kMaximumDeviceNameLength);
  onMain([name = *deviceName_](const Ptr& self) {
    if (self->onHello) self->onHello(self, name);
  });
}

// ---- Answers of the server --------------------------------------------------

void ClientSession::sendPairResultOnQueue(bool accepted, std::optional<std::string> reason) {
  CORVALIN_DCHECK_ON(queue_);
  if (closed_) return;
  pairAnswered_ = true;
  if (accepted) paired_ = true;
  if (!conn_) return;
  const bool sent = send(ServerMessage::PairResult{accepted, std::move(reason)},
                         weakly(shared_from_this(), [accepted](ClientSession& self, const std::optional<Error>&) {
                           // Also after a failed send: a refused device goes either way.
                           if (!accepted) self.closeOnQueue();
                         }));
  // A refusal that could not even be encoded still ends the connection.
  if (!sent && !accepted) closeOnQueue();
}

void ClientSession::admitOnQueue() {
  CORVALIN_DCHECK_ON(queue_);
  if (closed_ || admitted_) return;
  admitted_ = true;
  for (auto& candidate : candidates_) candidate->setMaximumFrameLength(maximumFrameLength);
  publishUpdate();
  send(ServerMessage::Welcome{environment_->hostName().value_or(kFallbackServerName), kProtocolVersion});
  sendLists();
}

void ClientSession::goodbyeOnQueue(std::optional<std::string> reason) {
  CORVALIN_DCHECK_ON(queue_);
  if (!reason || closed_) {
    closeOnQueue();
    return;
  }
  // A device sent away before its first frame still hears why: the goodbye
  // waits for the stream it speaks on, within the handshake and hello
  // timeouts that bound every session.
  auto stream = conn_;
  if (!stream) {
    deferredGoodbye_ = reason;
    return;
  }
  auto payload = stream->encoder.encode(ServerMessage{ServerMessage::Goodbye{*reason}});
  if (!payload) {
    closeOnQueue();
    return;
  }
  // Whichever comes first closes; close() makes the other a no-op.
  auto self = shared_from_this();
  stream->send(std::move(payload.value()),
               weakly(self, [](ClientSession& session, const std::optional<Error>&) { session.closeOnQueue(); }));
  goodbyeTimer_ = runtime_.scheduler->after(queue_, kGoodbyeGrace,
                                            weakly(self, [](ClientSession& session) { session.closeOnQueue(); }));
}

void ClientSession::sendRunningOnQueue(const std::vector<std::string>& bundleIDs) {
  CORVALIN_DCHECK_ON(queue_);
  if (!admitted_ || closed_) return;
  send(ServerMessage::Running{bundleIDs});
}

void ClientSession::publishUpdate() {
  if (!deviceName_) return;
  onMain([info = DeviceInfo{id_, *deviceName_, stream_->streamingApp(), stream_->streamingAppName()}](const Ptr& self) {
    if (self->onUpdate) self->onUpdate(info);
  });
}

bool ClientSession::send(const ServerMessage& message, SendCompletion completion) {
  CORVALIN_DCHECK_ON(queue_);
  if (!conn_) return false;
  auto payload = conn_->encoder.encode(message);
  if (!payload) return false;  // lost; the session goes on
  conn_->send(std::move(payload.value()), std::move(completion));
  return true;
}

void ClientSession::closeOnQueue() {
  CORVALIN_DCHECK_ON(queue_);
  if (closed_) return;
  closed_ = true;
  // Open and stream work still under way is ignored when it finishes.
  stream_->close();
  environment_->removeVirtualDisplay();
  handshakeTimer_.cancel();
  helloTimer_.cancel();
  goodbyeTimer_.cancel();
  for (auto& candidate : candidates_) candidate->cancel();
  for (auto& stream : std::exchange(pending_, {})) stream->cancel();
  group_->cancel();
  onMain([](const Ptr& self) {
    if (self->onClose) self->onClose(self);
  });
}

}  // namespace corvalin
