#include "viewer/viewer_session.h"

#include "device/host_dialer.h"
#include "protocol/protocol_version.h"

namespace corvalin::viewer {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kConnectWait = std::chrono::seconds(10);
constexpr auto kSendWait = std::chrono::seconds(5);
constexpr auto kPollSlice = std::chrono::milliseconds(100);
constexpr auto kStopWait = std::chrono::seconds(1);
}  // namespace

ViewerSession::ViewerSession(DeviceIdentityPtr identity, Target target, Events events,
                             std::function<void(const DecodedFrame&, const device::PictureTimes&)> onPicture)
    : identity_(std::move(identity)), target_(std::move(target)), events_(std::move(events)) {
  device::VideoReceiver::Options options;
  options.onPicture = std::move(onPicture);
  options.hardwareDecoding = true;
  auto video = device::VideoReceiver::create(std::move(options));
  if (video) video_ = std::move(video.value());
}

ViewerSession::~ViewerSession() {
  // What the window sent last (its stopStream) leaves before the connection
  // closes, and the computer gets to read it: a close can overtake a
  // message still on its way. Its answer (streamStopped) says it was read.
  sendQueue_->sync([] {});
  const auto patience = Clock::now() + kStopWait;
  while (streaming_ && Clock::now() < patience) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stopping_ = true;
  std::shared_ptr<device::DeviceConnection> connection;
  {
    std::lock_guard lock(connectionLock_);
    connection = connection_;
  }
  if (connection) connection->close();
  if (reader_.joinable()) reader_.join();
  sendQueue_->sync([] {});
  guard_.reset();
}

void ViewerSession::start() {
  reader_ = std::thread([this] { run(); });
}

void ViewerSession::deliver(std::function<void()> task) {
  QMetaObject::invokeMethod(guard_.get(), std::move(task), Qt::QueuedConnection);
}

void ViewerSession::send(ClientMessage message) {
  sendQueue_->post([this, message = std::move(message)] { sendNow(message); });
}

void ViewerSession::sendNow(const ClientMessage& message) {
  std::shared_ptr<device::DeviceConnection> connection;
  {
    std::lock_guard lock(connectionLock_);
    connection = connection_;
  }
  if (connection) (void)connection->send(message, Clock::now() + kSendWait);
}

device::VideoReceiver::Stats ViewerSession::videoStats() const {
  return video_ ? video_->stats() : device::VideoReceiver::Stats{};
}

std::optional<std::chrono::microseconds> ViewerSession::smoothedRoundTrip() {
  std::lock_guard lock(connectionLock_);
  return connection_ ? connection_->smoothedRoundTrip() : std::nullopt;
}

void ViewerSession::run() {
  auto fail = [this](std::string why) {
    deliver([this, why] {
      if (events_.ended) events_.ended(why);
    });
  };
  if (!video_) return fail("the video decoder could not be made");
  auto dialed = device::dialHost(*identity_, target_.address, target_.host.hosts, target_.host.port, target_.port,
                                 target_.host.fingerprint, Clock::now() + kConnectWait);
  if (!dialed) return fail(device::explainConnectFailure(dialed.error().text, false));
  std::shared_ptr<device::DeviceConnection> connection = std::move(dialed.value());
  {
    std::lock_guard lock(connectionLock_);
    connection_ = connection;
  }
  if (stopping_) return;
  auto* video = video_.get();
  (void)connection->receiveDatagrams([video](Bytes datagram) { video->receive(std::move(datagram)); });
  if (auto sent = connection->send(ClientMessage{ClientMessage::Hello{target_.deviceName, kProtocolVersion}},
                                   Clock::now() + kSendWait);
      !sent) {
    return fail("could not say hello: " + sent.error().text);
  }
  while (!stopping_) {
    if (streaming_ && video_->takeKeyframeRequest()) send(ClientMessage{ClientMessage::RequestKeyframe{}});
    auto received = connection->next(Clock::now() + kPollSlice);
    if (!received) {
      if (auto reason = connection->endReason()) {
        if (!stopping_) fail("the connection ended: " + *reason);
        return;
      }
      continue;
    }
    if (!received->message) continue;
    ServerMessage message = *received->message;
    if (message.as<ServerMessage::StreamStarted>()) {
      streaming_ = true;
      video_->markOpen();
    } else if (message.as<ServerMessage::StreamStopped>()) {
      streaming_ = false;
    }
    deliver([this, message = std::move(message)] {
      if (auto* welcome = message.as<ServerMessage::Welcome>()) {
        if (events_.connected) events_.connected(welcome->serverName);
      } else if (auto* displays = message.as<ServerMessage::Displays>()) {
        if (events_.displays) events_.displays(displays->displays);
      } else if (auto* apps = message.as<ServerMessage::Apps>()) {
        if (events_.apps) events_.apps(apps->apps);
      } else if (auto* running = message.as<ServerMessage::Running>()) {
        if (events_.running) events_.running(running->bundleIDs);
      } else if (auto* started = message.as<ServerMessage::StreamStarted>()) {
        if (events_.started) events_.started(*started);
      } else if (auto* stopped = message.as<ServerMessage::StreamStopped>()) {
        if (events_.stopped) events_.stopped(*stopped);
      } else if (auto* goodbye = message.as<ServerMessage::Goodbye>()) {
        if (events_.ended) events_.ended("the computer said goodbye: " + goodbye->reason);
      }
    });
  }
}

}  // namespace corvalin::viewer
