#pragma once

// A session wired to the in-memory transport, a fake environment and the
// virtual runtime, with the device's side scripted by the test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/fake_connection_group.h"
#include "protocol/framed_connection.h"
#include "protocol/memory_stream.h"
#include "protocol/message_codec.h"
#include "session/client_session.h"
#include "session/fake_session_environment.h"
#include "virtual_runtime.h"

namespace corvalin::testing {

// Starts 00 0A FF 10 20 30: its short form is "000A-FF10-2030".
inline Fingerprint testFingerprint() {
  Fingerprint value{};
  const std::uint8_t head[] = {0x00, 0x0A, 0xFF, 0x10, 0x20, 0x30};
  std::copy(std::begin(head), std::end(head), value.begin());
  value[31] = 0x77;
  return value;
}
inline constexpr const char* kTestShortFingerprint = "000A-FF10-2030";

inline Bytes frame(const Bytes& payload) {
  // Sized once and filled in place: GCC 12 misreads an insert after an
  // initializer list as writing out of bounds.
  Bytes out(5 + payload.size());
  out[0] = 1;
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(payload.size() >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 5);
  return out;
}

// Forwards to a FakeConnectionGroup but holds back the completions of what
// the session sends, until the test releases them.
class HoldingStream final : public Stream {
 public:
  HoldingStream(StreamPtr inner, std::vector<Task>& held) : inner_(std::move(inner)), held_(held) {}
  void setStateHandler(StateHandler handler) override { inner_->setStateHandler(std::move(handler)); }
  void start(QueuePtr queue) override {
    queue_ = queue;
    inner_->start(std::move(queue));
  }
  void receive(std::size_t length, ReceiveCompletion completion) override {
    inner_->receive(length, std::move(completion));
  }
  void send(Bytes data, SendCompletion completion) override {
    inner_->send(std::move(data), nullptr);
    if (completion) held_.push_back([queue = queue_, completion] { queue->post([completion] { completion({}); }); });
  }
  void cancel() override { inner_->cancel(); }

 private:
  StreamPtr inner_;
  QueuePtr queue_;
  std::vector<Task>& held_;
};

class HoldingGroup final : public ConnectionGroup {
 public:
  explicit HoldingGroup(std::shared_ptr<FakeConnectionGroup> inner) : inner_(std::move(inner)) {}
  void setStateHandler(StateHandler handler) override { inner_->setStateHandler(std::move(handler)); }
  void setNewStreamHandler(std::function<void(StreamPtr)> handler) override {
    inner_->setNewStreamHandler([this, handler = std::move(handler)](StreamPtr stream) {
      handler(std::make_shared<HoldingStream>(std::move(stream), heldCompletions));
    });
  }
  void start(QueuePtr queue) override { inner_->start(std::move(queue)); }
  Endpoint remoteEndpoint() const override { return inner_->remoteEndpoint(); }
  std::vector<Bytes> peerCertificateChain() const override { return inner_->peerCertificateChain(); }
  Result<DatagramFlowPtr> openDatagramFlow() override { return inner_->openDatagramFlow(); }
  void cancel() override { inner_->cancel(); }

  std::vector<Task> heldCompletions;

 private:
  std::shared_ptr<FakeConnectionGroup> inner_;
};

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Log lines land in a temporary folder, not in the user's state folder.
    static std::string folder = [] {
      char pattern[] = "/tmp/corvalin-session-XXXXXX";
      return std::string(mkdtemp(pattern));
    }();
    setenv("XDG_STATE_HOME", folder.c_str(), 1);
  }

  void SetUp() override { makeSession(group); }

  void makeSession(ConnectionGroupPtr sessionGroup) {
    environment->mainQueue = runtime.mainQueue();
    session = ClientSession::create(std::move(sessionGroup), environment, runtime.runtime());
    environment->busyQueues = {runtime.mainQueue(), session->queue()};
    std::weak_ptr<ClientSession> weak = session;
    auto onMain = [this] {
      if (!runtime.mainQueue()->isCurrent()) ++callbacksOffMain;
    };
    session->onReady = [this, onMain](const ClientSession::Ptr&, const std::optional<Fingerprint>& value) {
      onMain();
      readies.push_back(value);
    };
    session->onClose = [this, onMain](const ClientSession::Ptr&) {
      onMain();
      ++closes;
    };
    session->onUpdate = [this, onMain](const DeviceInfo& info) {
      onMain();
      updates.push_back(info);
    };
    session->onHello = [this, onMain](const ClientSession::Ptr&, const std::string& name) {
      onMain();
      hellos.push_back(name);
    };
    session->onPairRequest = [this, onMain](const ClientSession::Ptr&, const std::string& name, const Bytes& proof) {
      onMain();
      pairRequests.push_back({name, proof});
    };
  }

  void run() { runtime.runUntilIdle(); }

  // start, group ready, begin.
  void begin(bool paired) {
    session->start();
    run();
    group->reportState(ConnectionState::ready);
    run();
    session->begin(testFingerprint(), paired);
    run();
  }

  std::shared_ptr<MemoryStream> openStream() {
    auto device = group->openPeerStream();
    device->start(deviceQueue);
    run();
    return device;
  }

  void sendRaw(const std::shared_ptr<MemoryStream>& device, const std::string& json) {
    device->send(frame(toBytes(json)), nullptr);
    run();
  }
  void sendMessage(const std::shared_ptr<MemoryStream>& device, const ClientMessage& message) {
    auto json = MessageEncoder().encode(message);
    ASSERT_TRUE(json.ok());
    device->send(frame(json.value()), nullptr);
    run();
  }

  // A paired device that said hello on its first stream and was admitted.
  std::shared_ptr<MemoryStream> admitted(const std::string& name = "iPad") {
    begin(true);
    auto device = openStream();
    sendMessage(device, ClientMessage::Hello{name, 7});
    session->admit();
    run();
    return device;
  }

  // What the host sent on the n-th stream, decoded frame by frame.
  std::vector<ServerMessage> received(std::size_t stream = 0) {
    std::vector<ServerMessage> messages;
    if (stream >= group->hostStreams().size()) return messages;
    MessageDecoder decoder;
    for (const auto& chunk : group->hostStreams()[stream]->sentChunks()) {
      EXPECT_GE(chunk.size(), kFrameHeaderLength);
      if (chunk.size() < kFrameHeaderLength) continue;
      auto message = decoder.decodeServerMessage(BytesView(chunk).subspan(kFrameHeaderLength));
      EXPECT_TRUE(message.ok());
      if (message) messages.push_back(message.value());
    }
    return messages;
  }

  // Case names of what the host sent, for order checks.
  std::vector<std::string> receivedCases(std::size_t stream = 0) {
    std::vector<std::string> names;
    for (const auto& message : received(stream)) names.push_back(caseName(message));
    return names;
  }

  bool isClosed() { return session->isClosed(); }

  VirtualRuntime runtime;
  QueuePtr deviceQueue = runtime.makeSerialQueue("device");
  std::shared_ptr<FakeConnectionGroup> group = std::make_shared<FakeConnectionGroup>();
  std::shared_ptr<FakeSessionEnvironment> environment = std::make_shared<FakeSessionEnvironment>();
  ClientSession::Ptr session;

  std::vector<std::optional<Fingerprint>> readies;
  int closes = 0;
  std::vector<DeviceInfo> updates;
  std::vector<std::string> hellos;
  std::vector<std::pair<std::string, Bytes>> pairRequests;
  int callbacksOffMain = 0;
};

// Captures the console lines logged while it lives.
class LogCapture {
 public:
  LogCapture() { ::testing::internal::CaptureStderr(); }
  ~LogCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  std::string text() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

}  // namespace corvalin::testing
