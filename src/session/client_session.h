#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/client_message.h"
#include "protocol/server_message.h"
#include "protocol/transport.h"
#include "security/fingerprint.h"
#include "session/device_info.h"
#include "session/session_environment.h"
#include "support/dispatch/runtime.h"
#include "support/dispatch/scheduler.h"
#include "support/uuid.h"

namespace corvalin {

class FramedConnection;
class InputInjector;
class StreamController;
class VideoSender;

// One connected device: its connection group from the TLS handshake to the
// close. Finds the control stream among the streams the device opens, opens
// the video datagram flow, runs the handshake (pairing for a new device,
// hello and welcome for a paired one), serves the requests of an admitted
// device and tears everything down once.
//
// Queue: all state lives on the session's own serial queue
// ("corvalin.session"). The public operations may be called from any thread;
// they hop onto that queue. The callbacks run on the main queue, and only
// while the session still exists. Every handler and timer the session
// installs holds it weakly.
//
// Lifetime: owned by the server's session table; the environment and the
// runtime's queues outlive it (they are shared).
class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  using Ptr = std::shared_ptr<ClientSession>;

  static constexpr Duration kHandshakeTimeout = std::chrono::seconds(10);
  static constexpr Duration kPairedHelloTimeout = std::chrono::seconds(15);
  static constexpr Duration kUnpairedHelloTimeout = std::chrono::seconds(30);
  static constexpr Duration kGoodbyeGrace = std::chrono::seconds(1);
  static constexpr std::size_t kMaximumDeviceNameLength = 60;  // grapheme clusters
  // Before admission a device may only pair or say hello: frames past this
  // close its stream (room for long names; a proof is 32 bytes).
  static constexpr std::size_t kHandshakeFrameLength = 64 * 1024;
  static constexpr const char* kVersionMismatchReason =
      "This computer runs a different version of Corvalin. Update both apps.";
  static constexpr const char* kFallbackServerName = "Computer";

  static Ptr create(ConnectionGroupPtr group, SessionEnvironmentPtr environment, const Runtime& runtime);
  ~ClientSession();

  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Set by the server on the main queue before start(); called on the main
  // queue.
  // The group is ready; the fingerprint is absent when the peer showed no
  // usable certificate.
  std::function<void(const Ptr&, const std::optional<Fingerprint>&)> onReady;
  std::function<void(const Ptr&)> onClose;
  // The device's name or streamed application changed.
  std::function<void(const DeviceInfo&)> onUpdate;
  // A paired device sent an acceptable hello; its name, cut to 60 characters.
  std::function<void(const Ptr&, const std::string&)> onHello;
  // An unpaired device, or a paired one pairing again, asks to pair: its
  // name (cut) and its proof.
  std::function<void(const Ptr&, const std::string&, const Bytes&)> onPairRequest;

  const Uuid& id() const { return id_; }
  const QueuePtr& queue() const { return queue_; }
  // Empty until begin(). Any thread.
  std::optional<Fingerprint> fingerprint() const;

  // Installs the group's handlers, starts it on the session queue and arms
  // the handshake timeout.
  void start();
  // The admission decision: stores the fingerprint at once, then opens the
  // session for traffic.
  void begin(const Fingerprint& fingerprint, bool paired);
  // Answers the pair request; a refused device is disconnected once the
  // answer has been sent.
  void sendPairResult(bool accepted, std::optional<std::string> reason);
  // Accepts the hello: `welcome`, then the display and application lists.
  void admit();
  // Says goodbye and closes; without a reason it closes at once.
  void goodbye(std::optional<std::string> reason);
  // Pushes the running applications to an admitted device.
  void sendRunning(std::vector<std::string> bundleIDs);
  // Idempotent teardown.
  void close();

  // Session queue only (tests read them there).
  bool isClosed() const { return closed_; }
  bool isAdmitted() const { return admitted_; }
  bool isPaired() const { return paired_; }
  const std::optional<std::string>& deviceName() const { return deviceName_; }
  const std::optional<Viewport>& viewport() const;
  std::uint64_t openGeneration() const;
  bool hasVideo() const { return video_ != nullptr; }
  // Opening and streaming (session queue only).
  StreamController& streaming() { return *stream_; }
  // Pointer, scroll, key and text input (session queue only).
  InputInjector& input() { return *input_; }

 private:
  ClientSession(ConnectionGroupPtr group, SessionEnvironmentPtr environment, const Runtime& runtime);

  // Lifecycle and handshake (client_session.cpp).
  void startOnQueue();
  void beginOnQueue(bool paired);
  void handleGroupState(ConnectionState state, const std::optional<Error>& error);
  void reportReady();
  void openVideoFlow();
  void attach(StreamPtr stream);
  void handleFrame(const std::shared_ptr<FramedConnection>& framed, const Bytes& payload);
  void handleStreamState(const std::shared_ptr<FramedConnection>& framed, ConnectionState state);
  void handleHandshakeMessage(const ClientMessage& message);
  void checkHello();
  void sendPairResultOnQueue(bool accepted, std::optional<std::string> reason);
  void admitOnQueue();
  void goodbyeOnQueue(std::optional<std::string> reason);
  void sendRunningOnQueue(const std::vector<std::string>& bundleIDs);
  void closeOnQueue();
  void publishUpdate();
  std::string shortFingerprintText() const;

  // Encodes and sends one message on the control stream. False when nothing
  // was sent (no control stream, or the message cannot be encoded); the
  // completion then never runs.
  bool send(const ServerMessage& message, SendCompletion completion = nullptr);

  // Hands a callback to the main queue; it runs only if the session still
  // exists then.
  void onMain(std::function<void(const Ptr&)> body);

  // Requests of an admitted session (session_requests.cpp).
  void handle(const ClientMessage& message);
  void sendLists();
  void quit(const std::string& bundleID);
  // Mouse, scroll, key and text: to the injector while a stream runs,
  // dropped otherwise, as requests that cannot be served are.
  void injectInput(const ClientMessage& message);

  const Uuid id_ = Uuid::random();
  mutable std::mutex fingerprintLock_;
  std::optional<Fingerprint> fingerprint_;  // guarded by fingerprintLock_

  const Runtime runtime_;
  const QueuePtr queue_;
  // Serial, so that list requests are answered in the order they came. Made
  // at the first listing (session queue), so a device that is never admitted
  // costs no thread for it.
  QueuePtr listQueue_;
  const ConnectionGroupPtr group_;
  const SessionEnvironmentPtr environment_;

  // Everything below: session queue only.
  std::vector<std::shared_ptr<FramedConnection>> candidates_;
  std::shared_ptr<FramedConnection> conn_;
  std::shared_ptr<VideoSender> video_;
  bool paired_ = false;
  bool began_ = false;
  std::vector<StreamPtr> pending_;
  bool pairRequested_ = false;
  bool pairAnswered_ = false;
  // Sent away before its control stream spoke: said at its first frame.
  std::optional<std::string> deferredGoodbye_;
  bool admitted_ = false;
  std::optional<std::string> deviceName_;
  // Opening, streaming and stopping; created with the session.
  std::shared_ptr<StreamController> stream_;
  // Input into the streamed window; created with the session.
  std::shared_ptr<InputInjector> input_;
  bool closed_ = false;

  Timer handshakeTimer_;
  Timer helloTimer_;
  Timer goodbyeTimer_;
};

// The display list sent to devices: the screens in order, without the
// virtual display. Main queue (it reads the environment's screens).
std::vector<DisplayInfo> deviceDisplayList(SessionEnvironment& environment);

}  // namespace corvalin
