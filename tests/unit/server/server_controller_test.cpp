#include "server/server_controller.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "discovery/fake_service_advertiser.h"
#include "discovery/fake_service_browser.h"
#include "protocol/fake_connection_group.h"
#include "protocol/message_codec.h"
#include "security/device_identity.h"
#include "security/fingerprint.h"
#include "security/memory_secret_store.h"
#include "security/pairing_proof.h"
#include "session/fake_session_environment.h"
#include "virtual_runtime.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnectionGroup;
using testing::FakeListener;

// Records questions and answers them as told, on the main queue; with no
// answer scripted the question stays open until the test answers it.
struct ScriptedPrompter final : Prompter {
  struct Open {
    Question question;
    Answer answer;
    bool withdrawn = false;
  };
  struct Handle final : Pending {
    std::shared_ptr<Open> entry;
    ~Handle() override { entry->withdrawn = true; }
  };

  explicit ScriptedPrompter(QueuePtr main) : main(std::move(main)) {}

  PendingPtr ask(Question question, Answer answer) override {
    titles.push_back(question.title);
    auto entry = std::make_shared<Open>(Open{std::move(question), std::move(answer)});
    asked.push_back(entry);
    if (!answers.empty()) {
      const bool scripted = answers.front();
      answers.erase(answers.begin());
      main->post([entry, scripted] {
        if (!entry->withdrawn && entry->answer) std::exchange(entry->answer, nullptr)(scripted);
      });
    }
    auto handle = std::make_unique<Handle>();
    handle->entry = entry;
    return handle;
  }

  QueuePtr main;
  std::vector<std::string> titles;
  std::vector<bool> answers;  // consumed in order
  std::vector<std::shared_ptr<Open>> asked;
};

struct RecordingNotifier final : Notifier {
  std::vector<std::string> titles;
  void notify(const std::string& title, const std::string&) override { titles.push_back(title); }
};

// Plays one device: its identity, its connection group and its control stream.
class FakeDevice {
 public:
  FakeDevice(testing::VirtualRuntime& time, FakeListener& listener, Endpoint from) : time_(time) {
    identity_ = *createIdentity(secrets_);
    group_ = listener.acceptGroup(from);
    group_->setPeerCertificateChain({identity_->certificateDer()});
  }

  const Fingerprint& fingerprint() const { return identity_->fingerprint(); }

  // The same device (same key) on a new connection.
  void reconnect(FakeListener& listener, Endpoint from) {
    group_ = listener.acceptGroup(from);
    group_->setPeerCertificateChain({identity_->certificateDer()});
    stream_.reset();
  }
  FakeConnectionGroup& group() { return *group_; }

  // The TLS handshake finished; the device opens its control stream.
  void connect() {
    group_->reportState(ConnectionState::ready);
    time_.runUntilIdle();
    stream_ = group_->openPeerStream();
    stream_->start(time_.mainQueue());
    time_.runUntilIdle();
  }

  void send(const ClientMessage& message) {
    sendWithoutRunning(message);
    time_.runUntilIdle();
  }

  // Puts the message on the wire but lets nothing run yet, so several
  // devices' messages can arrive together.
  void sendWithoutRunning(const ClientMessage& message) {
    auto json = MessageEncoder().encode(message);
    ASSERT_TRUE(json.ok());
    Bytes frame{1, 0, 0, 0, 0};
    const auto length = static_cast<std::uint32_t>(json->size());
    frame[1] = length >> 24, frame[2] = length >> 16, frame[3] = length >> 8, frame[4] = length;
    frame.insert(frame.end(), json->begin(), json->end());
    stream_->send(std::move(frame), {});
  }

  // Every message the host sent so far, decoded from the host end's bytes.
  std::vector<ServerMessage> received() {
    std::vector<ServerMessage> messages;
    if (group_->hostStreams().empty()) return messages;
    Bytes bytes = group_->hostStreams().front()->sentBytes();
    MessageDecoder decoder;
    std::size_t at = 0;
    while (at + 5 <= bytes.size()) {
      const std::size_t length =
          (std::size_t{bytes[at + 1]} << 24) | (bytes[at + 2] << 16) | (bytes[at + 3] << 8) | bytes[at + 4];
      auto message = decoder.decodeServerMessage(BytesView(bytes).subspan(at + 5, length));
      if (message.ok()) messages.push_back(*message);
      at += 5 + length;
    }
    return messages;
  }

  template <class Case>
  std::vector<Case> receivedOf() {
    std::vector<Case> found;
    for (auto& message : received()) {
      if (auto* c = std::get_if<Case>(&message.value)) found.push_back(*c);
    }
    return found;
  }

 private:
  testing::VirtualRuntime& time_;
  testing::MemorySecretStore secrets_;
  DeviceIdentityPtr identity_;
  std::shared_ptr<FakeConnectionGroup> group_;
  std::shared_ptr<testing::MemoryStream> stream_;
};

Endpoint local(std::uint8_t last = 20) {
  return Endpoint{Endpoint::IPv4{192, 168, 1, last}, 50000};
}

class ServerControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvalin-controller-XXXXXX";
    folder_ = mkdtemp(pattern);
    settings_ = std::make_shared<Settings>(folder_ + "/settings.json");
  }
  void TearDown() override {
    controller_.reset();
    std::filesystem::remove_all(folder_);
  }

  void start() {
    ServerEnvironment env;
    env.runtime = time_.runtime();
    env.settings = settings_;
    env.secrets = secrets_;
    env.store = store_;
    env.prompter = prompter_;
    env.notifier = notifier_;
    env.port = 52400;
    env.bindAddress = bindAddress_;
    env.configFolder = "/home/anna/.config/corvalin";
    env.makeListener = [this](const ListenerRequest& request) -> Result<ListenerPtr> {
      requests_.push_back(request);
      if (listenError_) return *listenError_;
      listener_ = std::make_shared<FakeListener>(request.port);
      return ListenerPtr(listener_);
    };
    env.advertiser = advertiser_;
    env.browser = browser_;
    env.makeSession = [this](ConnectionGroupPtr group) {
      return ClientSession::create(std::move(group), sessionEnvironment_, time_.runtime());
    };
    env.runningBundleIDs = [this] { return running_; };
    env.watchRunningApps = [this](std::function<void()> changed) { runningChanged_ = std::move(changed); };
    env.hostName = [] { return std::optional<std::string>("Studio"); };
    env.localAddresses = [] { return std::vector<LocalAddress>{{"192.168.1.20", "eth0"}}; };
    env.screenCaptureAvailable = [] { return true; };
    env.inputAvailable = [] { return true; };
    env.wallClock = [this] { return wallNow_; };
    time_.mainQueue()->sync([&] { controller_ = ServerController::create(std::move(env)); });
    if (listener_) listener_->reportState(ConnectionState::ready);
    time_.runUntilIdle();
  }

  // Runs `action` as a task of the main queue, where the user interface and
  // the host's signal handlers call the controller.
  void onMain(const std::function<void()>& action) { time_.mainQueue()->runNow(action); }

  std::unique_ptr<FakeDevice> device(Endpoint from = local()) {
    return std::make_unique<FakeDevice>(time_, *listener_, from);
  }

  // Pairs `device` through an open code with a right proof, confirmed.
  void pairDevice(FakeDevice& device, const std::string& name) {
    onMain([&] { controller_->openPairing(); });
    device.connect();
    prompter_->answers = {true};
    device.send(ClientMessage{ClientMessage::Pair{name, proofFor(device)}});
  }

  Bytes proofFor(FakeDevice& device) {
    const auto& invite = controller_->pairing()->invite;
    return makePairingProof(invite.secret, device.fingerprint(), invite.serverFingerprint);
  }

  std::string bindAddress_ = "::";
  testing::VirtualRuntime time_;
  std::chrono::system_clock::time_point wallNow_ = std::chrono::system_clock::time_point(std::chrono::hours(480000));
  std::string folder_;
  std::shared_ptr<Settings> settings_;
  std::shared_ptr<testing::MemorySecretStore> secrets_ = std::make_shared<testing::MemorySecretStore>();
  std::shared_ptr<PairingStore> store_ = std::make_shared<PairingStore>(secrets_, [this] { return wallNow_; });
  std::shared_ptr<ScriptedPrompter> prompter_ = std::make_shared<ScriptedPrompter>(time_.mainQueue());
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::shared_ptr<testing::FakeServiceAdvertiser> advertiser_ = std::make_shared<testing::FakeServiceAdvertiser>();
  std::shared_ptr<testing::FakeServiceBrowser> browser_ = std::make_shared<testing::FakeServiceBrowser>();
  std::shared_ptr<testing::FakeSessionEnvironment> sessionEnvironment_ =
      std::make_shared<testing::FakeSessionEnvironment>();
  std::vector<std::string> running_;
  std::function<void()> runningChanged_;
  std::vector<ListenerRequest> requests_;
  std::optional<Error> listenError_;
  std::shared_ptr<FakeListener> listener_;
  std::shared_ptr<ServerController> controller_;
};

TEST_F(ServerControllerTest, FirstStartMakesAnIdentityAndListensHiddenWithDefaults) {
  start();
  EXPECT_FALSE(controller_->allowPublicNetworks());
  EXPECT_FALSE(controller_->advertiseNearby());
  EXPECT_FALSE(controller_->askEveryConnection());
  EXPECT_TRUE(controller_->sharperWindows());
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(requests_[0].identity);
  EXPECT_EQ(controller_->status(), "Ready on UDP port 52400 (QUIC, TLS 1.3) · hidden");
  EXPECT_TRUE(controller_->identityDescription().ends_with(" · software key"));
  EXPECT_EQ(controller_->addresses(), std::vector<std::string>{"192.168.1.20  (eth0)"});
  EXPECT_TRUE(advertiser_->advertisements().empty());
}

TEST_F(ServerControllerTest, UnusableKeyItemIsNotReplacedAndNothingListens) {
  secrets_->failReads(Error{kSecretStoreErrorDomain, 1, "key file is readable by others"});
  start();
  EXPECT_EQ(controller_->status(), "Could not create this computer's identity: key file is readable by others");
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(secrets_->writeCount(), 0);
}

TEST_F(ServerControllerTest, ListenerCreationFailureIsTheStatus) {
  ServerEnvironment env;
  start();
  // A second start with a failing factory, as after a reset.
  requests_.clear();
  time_.mainQueue()->sync([&] {
    ServerEnvironment failing;
    failing.runtime = time_.runtime();
    failing.settings = settings_;
    failing.secrets = secrets_;
    failing.store = store_;
    failing.prompter = prompter_;
    failing.notifier = notifier_;
    failing.makeListener = [](const ListenerRequest&) -> Result<ListenerPtr> {
      return Error{"Transport", 98, "Address already in use"};
    };
    auto other = ServerController::create(std::move(failing));
    EXPECT_EQ(other->status(), "Could not listen: Address already in use");
  });
}

TEST_F(ServerControllerTest, PublicAddressesAreRefusedUnlessAllowed) {
  start();
  struct Case {
    Endpoint::IPv4 address;
    bool admitted;
  } cases[] = {{{100, 127, 255, 255}, true},
               {{100, 128, 0, 1}, false},
               {{172, 32, 0, 1}, false},
               {{169, 253, 0, 1}, false},
               {{10, 1, 2, 3}, true}};
  for (const auto& c : cases) {
    auto group = listener_->acceptGroup(Endpoint{c.address, 4000});
    time_.runUntilIdle();
    EXPECT_EQ(group->cancelled(), !c.admitted);
    EXPECT_EQ(group->started(), c.admitted);
  }
  onMain([&] { controller_->setAllowPublicNetworks(true); });
  auto group = listener_->acceptGroup(Endpoint{Endpoint::IPv4{8, 8, 8, 8}, 4000});
  time_.runUntilIdle();
  EXPECT_TRUE(group->started());
  EXPECT_TRUE(Settings(folder_ + "/settings.json").allowPublicNetworks());
}

TEST_F(ServerControllerTest, ReadyWithoutKeyOrUnpairedWithoutCodeIsSentAwayWithoutReason) {
  start();
  auto keyless = listener_->acceptGroup(local());
  keyless->reportState(ConnectionState::ready);  // no certificate chain
  time_.runUntilIdle();
  EXPECT_TRUE(keyless->cancelled());

  auto stranger = device();
  stranger->connect();
  EXPECT_TRUE(stranger->group().cancelled());
  EXPECT_TRUE(stranger->received().empty());
  EXPECT_EQ(controller_->sessionCount(), 0u);
}

TEST_F(ServerControllerTest, ConfirmedPairingStoresTheDeviceAndThenItsHelloIsWelcomed) {
  start();
  auto phone = device();
  pairDevice(*phone, "Phone");
  EXPECT_FALSE(controller_->pairing());  // used up
  ASSERT_EQ(prompter_->titles, std::vector<std::string>{"Pair \u201cPhone\u201d with this computer?"});
  ASSERT_EQ(controller_->paired().size(), 1u);
  EXPECT_EQ(controller_->paired()[0].name, "Phone");
  EXPECT_EQ(controller_->paired()[0].pairedAt, wallNow_);
  EXPECT_FALSE(controller_->paired()[0].lastSeen);
  auto results = phone->receivedOf<ServerMessage::PairResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].accepted);
  EXPECT_EQ(notifier_->titles, std::vector<std::string>{"Phone paired"});

  phone->send(ClientMessage{ClientMessage::Hello{"Phone", 7}});
  auto welcomes = phone->receivedOf<ServerMessage::Welcome>();
  ASSERT_EQ(welcomes.size(), 1u);
  EXPECT_EQ(welcomes[0].serverName, "Studio");
  EXPECT_EQ(welcomes[0].version, 7);
  EXPECT_TRUE(controller_->paired()[0].lastSeen);
  ASSERT_EQ(controller_->devices().size(), 1u);
  EXPECT_EQ(controller_->devices()[0].name, "Phone");
}

TEST_F(ServerControllerTest, ThirdWrongProofClosesTheCodeAndSendsUnpairedDevicesAway) {
  start();
  onMain([&] { controller_->openPairing(); });
  std::vector<std::unique_ptr<FakeDevice>> guessers;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    guessers.push_back(device(local(static_cast<std::uint8_t>(30 + attempt))));
    guessers.back()->connect();
    guessers.back()->send(ClientMessage{ClientMessage::Pair{"Guess", Bytes(32, 0x55)}});
    auto results = guessers.back()->receivedOf<ServerMessage::PairResult>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].accepted);
    EXPECT_EQ(results[0].reason, "The pairing code didn't match.");
    if (attempt < 3) {
      ASSERT_TRUE(controller_->pairing());
      EXPECT_EQ(controller_->pairing()->failures, attempt);
    }
  }
  EXPECT_FALSE(controller_->pairing());
  EXPECT_TRUE(prompter_->titles.empty());
  EXPECT_TRUE(controller_->paired().empty());
  time_.advance(2s);
  for (auto& guesser : guessers) EXPECT_TRUE(guesser->group().cancelled());
}

TEST_F(ServerControllerTest, DeclinedPairingUsesUpTheCode) {
  start();
  onMain([&] { controller_->openPairing(); });
  auto phone = device();
  phone->connect();
  prompter_->answers = {false};
  phone->send(ClientMessage{ClientMessage::Pair{"Phone", proofFor(*phone)}});
  auto results = phone->receivedOf<ServerMessage::PairResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].reason, "Pairing was declined on this computer.");
  EXPECT_FALSE(controller_->pairing());
  EXPECT_TRUE(controller_->paired().empty());
  time_.advance(2s);
  EXPECT_TRUE(phone->group().cancelled());
}

TEST_F(ServerControllerTest, PairRequestAtTheExpiryGetsTheExpiredAnswer) {
  start();
  onMain([&] { controller_->openPairing(); });
  time_.advance(PairingWindow::kLifetime);  // the tick has not closed it yet
  ASSERT_TRUE(controller_->pairing());
  auto phone = device();
  phone->connect();
  const Bytes proof = proofFor(*phone);
  phone->send(ClientMessage{ClientMessage::Pair{"Phone", proof}});
  auto results = phone->receivedOf<ServerMessage::PairResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].reason, "The pairing code expired. Show a new one on this computer.");
  time_.advance(2s);
  EXPECT_FALSE(controller_->pairing());  // the tick closed it
}

TEST_F(ServerControllerTest, AskEveryConnectionSparesOnlyTheFirstMinuteAfterPairing) {
  start();
  onMain([&] { controller_->setAskEveryConnection(true); });
  auto phone = device();
  pairDevice(*phone, "Phone");
  prompter_->titles.clear();
  wallNow_ += 30s;
  phone->send(ClientMessage{ClientMessage::Hello{"Phone", 7}});
  EXPECT_TRUE(prompter_->titles.empty());
  EXPECT_EQ(phone->receivedOf<ServerMessage::Welcome>().size(), 1u);

  wallNow_ += 31s;
  phone->reconnect(*listener_, local(21));
  phone->connect();
  prompter_->answers = {false};
  phone->send(ClientMessage{ClientMessage::Hello{"Phone", 7}});
  EXPECT_EQ(prompter_->titles, std::vector<std::string>{"Allow \u201cPhone\u201d to connect?"});
  auto goodbyes = phone->receivedOf<ServerMessage::Goodbye>();
  ASSERT_EQ(goodbyes.size(), 1u);
  EXPECT_EQ(goodbyes[0].reason, "This computer declined the connection.");
}

TEST_F(ServerControllerTest, AdmittingADeviceSendsEveryOtherOneAway) {
  start();
  auto phone = device(local(21));
  pairDevice(*phone, "Phone");
  phone->send(ClientMessage{ClientMessage::Hello{"Phone", 7}});
  onMain([&] { controller_->openPairing(); });
  auto newcomer = device(local(22));  // in the middle of pairing
  newcomer->connect();

  auto tablet = device(local(23));
  pairDevice(*tablet, "Tablet");
  tablet->send(ClientMessage{ClientMessage::Hello{"Tablet", 7}});
  auto goodbyes = phone->receivedOf<ServerMessage::Goodbye>();
  ASSERT_EQ(goodbyes.size(), 1u);
  EXPECT_EQ(goodbyes[0].reason, "Tablet connected to this computer.");
  EXPECT_EQ(tablet->receivedOf<ServerMessage::Welcome>().size(), 1u);
  // The newcomer has sent nothing yet: it hears the goodbye as soon as it
  // speaks, and is closed then, never admitted.
  EXPECT_FALSE(newcomer->group().cancelled());
  newcomer->send(ClientMessage{ClientMessage::Pair{"Newcomer", Bytes(32, 0)}});
  auto newcomerGoodbyes = newcomer->receivedOf<ServerMessage::Goodbye>();
  ASSERT_EQ(newcomerGoodbyes.size(), 1u);
  EXPECT_EQ(newcomerGoodbyes[0].reason, "Tablet connected to this computer.");
  EXPECT_TRUE(newcomer->receivedOf<ServerMessage::PairResult>().empty());
  time_.advance(2s);
  EXPECT_EQ(controller_->sessionCount(), 1u);
  ASSERT_EQ(controller_->devices().size(), 1u);
  EXPECT_EQ(controller_->devices()[0].name, "Tablet");
}

TEST_F(ServerControllerTest, UpdateAfterCloseDoesNotBringTheDeviceBack) {
  start();
  auto phone = device();
  pairDevice(*phone, "Phone");
  phone->send(ClientMessage{ClientMessage::Hello{"Phone", 7}});
  ASSERT_EQ(controller_->devices().size(), 1u);
  const DeviceInfo info = controller_->devices()[0];
  phone->group().reportState(ConnectionState::cancelled);
  time_.runUntilIdle();
  EXPECT_TRUE(controller_->devices().empty());
  onMain([&] { controller_->handleUpdate(info); });
  EXPECT_TRUE(controller_->devices().empty());
}

TEST_F(ServerControllerTest, TheCodeClosesAtItsExpiryAndAnIdleControllerKeepsNoExpiryTimer) {
  start();
  const std::size_t idleTimers = time_.scheduler()->pendingTimers();
  onMain([&] { controller_->openPairing(); });
  ASSERT_TRUE(controller_->pairing().has_value());
  EXPECT_EQ(time_.scheduler()->pendingTimers(), idleTimers + 1);
  time_.advance(119s);
  EXPECT_TRUE(controller_->pairing().has_value());
  time_.advance(2s);
  EXPECT_FALSE(controller_->pairing().has_value());
  EXPECT_EQ(time_.scheduler()->pendingTimers(), idleTimers);
  // Cancelled by hand: the check stops too.
  onMain([&] { controller_->openPairing(); });
  EXPECT_EQ(time_.scheduler()->pendingTimers(), idleTimers + 1);
  onMain([&] { controller_->cancelPairing(); });
  EXPECT_EQ(time_.scheduler()->pendingTimers(), idleTimers);
}

TEST_F(ServerControllerTest, DisconnectSendsThatDeviceAwayAndDoesNothingOnceItsSessionIsGone) {
  start();
  auto phone = device(local(31));
  pairDevice(*phone, "Phone");
  phone->send(ClientMessage{ClientMessage::Hello{"Phone", 7}});
  ASSERT_EQ(controller_->devices().size(), 1u);
  const DeviceInfo info = controller_->devices()[0];
  onMain([&] { controller_->disconnect(info.id); });
  time_.runUntilIdle();
  auto goodbyes = phone->receivedOf<ServerMessage::Goodbye>();
  ASSERT_EQ(goodbyes.size(), 1u);
  EXPECT_EQ(goodbyes[0].reason, "Disconnected on this computer.");
  phone->group().reportState(ConnectionState::cancelled);
  time_.runUntilIdle();
  ASSERT_EQ(controller_->sessionCount(), 0u);
  onMain([&] { controller_->disconnect(info.id); });  // its session is gone: nothing happens
  time_.runUntilIdle();
  EXPECT_EQ(phone->receivedOf<ServerMessage::Goodbye>().size(), 1u);
  EXPECT_TRUE(controller_->devices().empty());
}

TEST_F(ServerControllerTest, ResetIdentityOnlyWhenConfirmed) {
  start();
  auto phone = device();
  pairDevice(*phone, "Phone");
  phone->send(ClientMessage{ClientMessage::Hello{"Phone", 7}});
  const std::string before = controller_->identityDescription();

  prompter_->answers = {false};
  onMain([&] { controller_->resetIdentity(); });
  time_.runUntilIdle();
  EXPECT_EQ(controller_->identityDescription(), before);
  EXPECT_EQ(controller_->paired().size(), 1u);
  EXPECT_EQ(requests_.size(), 1u);

  prompter_->answers = {true};
  onMain([&] { controller_->resetIdentity(); });
  time_.runUntilIdle();
  EXPECT_NE(controller_->identityDescription(), before);
  EXPECT_TRUE(controller_->paired().empty());
  EXPECT_EQ(secrets_->text(PairingStore::itemName(PairingStore::kAccount)), "[]");
  EXPECT_EQ(requests_.size(), 2u);  // listening again, with the new key
  auto goodbyes = phone->receivedOf<ServerMessage::Goodbye>();
  ASSERT_EQ(goodbyes.size(), 1u);
  EXPECT_EQ(goodbyes[0].reason, "This computer's identity was reset. Pair again.");
}

TEST_F(ServerControllerTest, AFailedResetKeepsTheIdentityTheListenerAndThePairedDevices) {
  start();
  auto phone = device();
  pairDevice(*phone, "Phone");
  phone->send(ClientMessage{ClientMessage::Hello{"Phone", 7}});
  const std::string before = controller_->identityDescription();
  const Bytes keyBefore = *secrets_->item(DeviceIdentity::kKeyItem);
  secrets_->failWritesOf(DeviceIdentity::kKeyItem, Error{kSecretStoreErrorDomain, 28, "No space left on device"});

  prompter_->answers = {true};
  onMain([&] { controller_->resetIdentity(); });
  time_.runUntilIdle();
  EXPECT_EQ(controller_->status(),
            "Could not create this computer's identity: secret store: store key failed (28: No space left on device)");
  EXPECT_EQ(controller_->identityDescription(), before);
  EXPECT_EQ(controller_->paired().size(), 1u);
  EXPECT_EQ(requests_.size(), 1u);  // the listener was not restarted
  EXPECT_TRUE(phone->receivedOf<ServerMessage::Goodbye>().empty());
  EXPECT_EQ(secrets_->item(DeviceIdentity::kKeyItem), keyBefore);
  // The next start is the same computer.
  auto loaded = loadOrCreateIdentity(*secrets_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->identity->description(), before);
}

TEST_F(ServerControllerTest, ADamagedKeyIsKeptAsideAndTheUserToldDevicesMustPairAgain) {
  secrets_->put(DeviceIdentity::kKeyItem, toBytes("damaged"));
  ::testing::internal::CaptureStderr();
  start();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(secrets_->text("app.corvalin.identity.key.bad"), "damaged");
  EXPECT_NE(logged.find("kept it as app.corvalin.identity.key.bad and made a new identity"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("every paired device must pair again"), std::string::npos) << logged;
  EXPECT_EQ(notifier_->titles, std::vector<std::string>{"This computer has a new identity"});
  EXPECT_EQ(requests_.size(), 1u);  // listening with the new identity
}

TEST_F(ServerControllerTest, AnUnusableCertificateIsRemadeFromTheSameKey) {
  auto first = createIdentity(*secrets_);
  ASSERT_TRUE(first);
  secrets_->put(DeviceIdentity::kCertificateItem, toBytes("damaged"));
  start();
  EXPECT_EQ(controller_->identityDescription(), (*first)->description());
  EXPECT_TRUE(notifier_->titles.empty());
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].identity->fingerprint(), (*first)->fingerprint());
}

TEST_F(ServerControllerTest, AdvertisingFollowsTheSettingAndARefusalOnlyStopsTheAnnouncement) {
  start();
  onMain([&] { controller_->setAdvertiseNearby(true); });
  time_.runUntilIdle();
  ASSERT_EQ(advertiser_->live().size(), 1u);
  // Until the daemon has announced it, nobody nearby can see it.
  EXPECT_EQ(controller_->status(), "Ready on UDP port 52400 (QUIC, TLS 1.3) · announcing nearby…");
  advertiser_->last().report(
      AdvertiserState{AdvertiserState::Kind::waiting, "", Error{"Avahi", -26, "Daemon not running"}});
  time_.runUntilIdle();
  EXPECT_EQ(controller_->status(),
            "Ready on UDP port 52400 (QUIC, TLS 1.3) · not visible nearby: the Avahi daemon is not running");
  advertiser_->last().report(AdvertiserState{AdvertiserState::Kind::registered, "Studio", std::nullopt});
  time_.runUntilIdle();
  const auto& service = advertiser_->last().service;
  EXPECT_EQ(service.type, "_corvalin._udp");
  EXPECT_EQ(service.port, 52400);
  ASSERT_EQ(service.txt.size(), 2u);
  EXPECT_EQ(service.txt[0].first, "k");
  EXPECT_EQ(service.txt[0].second.size(), 43u);
  EXPECT_EQ(service.txt[1], (std::pair<std::string, std::string>{"v", "7"}));
  EXPECT_EQ(controller_->status(), "Ready on UDP port 52400 (QUIC, TLS 1.3) · visible nearby");

  // The link's "k" is the advertised "k".
  onMain([&] { controller_->openPairing(); });
  EXPECT_NE(linkURL(controller_->pairing()->invite).find("k=" + service.txt[0].second), std::string::npos);

  advertiser_->last().report(AdvertiserState{AdvertiserState::Kind::failed, "", Error{"Avahi", -20, "Access denied"},
                                             AdvertiserState::Problem::refusedByPolicy});
  time_.runUntilIdle();
  EXPECT_TRUE(advertiser_->live().empty());
  ASSERT_TRUE(controller_->bonjourProblem());
  EXPECT_NE(controller_->bonjourProblem()->find("D-Bus policy"), std::string::npos) << *controller_->bonjourProblem();
  EXPECT_EQ(controller_->status(), "Ready on UDP port 52400 (QUIC, TLS 1.3) · hidden");
  EXPECT_EQ(requests_.size(), 1u);  // the listener and its devices stay

  onMain([&] { controller_->setAdvertiseNearby(true); });  // unchanged: nothing happens
  EXPECT_TRUE(advertiser_->live().empty());
  onMain([&] { controller_->setAdvertiseNearby(false); });
  onMain([&] { controller_->setAdvertiseNearby(true); });
  time_.runUntilIdle();
  EXPECT_EQ(advertiser_->live().size(), 1u);
  EXPECT_FALSE(controller_->bonjourProblem());
}

// Devices nearby learn this computer's addresses from the announcement, so it
// is made only where the listener can be reached.
TEST_F(ServerControllerTest, AnnouncementOnlyWhereTheListenerIsReached) {
  using Family = ServiceDescription::Family;
  struct Case {
    const char* bind;
    bool announced;
    std::string interfaceName;
    Family family;
  };
  const Case cases[] = {
      {"::", true, "", Family::any},
      {"0.0.0.0", true, "", Family::ipv4},
      {"192.168.1.20", true, "eth0", Family::ipv4},
      {"127.0.0.1", false, "", Family::any},
      {"::1", false, "", Family::any},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind);
    bindAddress_ = c.bind;
    EXPECT_TRUE(settings_->setAdvertiseNearby(true));
    start();
    ASSERT_EQ(advertiser_->live().size(), c.announced ? 1u : 0u);
    if (c.announced) {
      EXPECT_EQ(advertiser_->last().service.interfaceName, c.interfaceName);
      EXPECT_EQ(advertiser_->last().service.family, c.family);
    } else {
      EXPECT_TRUE(controller_->status().ends_with("· hidden")) << controller_->status();
    }
    bool done = false;
    onMain([&] { controller_->shutdown(1500ms, [&] { done = true; }); });
    time_.advance(2s);
    ASSERT_TRUE(done);
    controller_.reset();
    time_.runUntilIdle();
  }
}

TEST_F(ServerControllerTest, DiscoveryProblemsAreToldApartInTheirOwnWords) {
  using Kind = AdvertiserState::Kind;
  using Problem = AdvertiserState::Problem;
  struct Case {
    const char* what;
    AdvertiserState state;
    std::vector<std::string> words;  // each must appear; none: no problem shown
    bool stillAdvertising;
  };
  const std::string longName = "Shortened Name Of A Computer Whose Owner Likes Very Long Names Really";
  const Case cases[] = {
      {"daemon not running",
       {Kind::waiting, "Host", Error{"Avahi", -26, "Daemon not running"}, Problem::daemonNotRunning},
       {"Start the Avahi service"},
       true},
      {"name shortened",
       {Kind::registered, longName, std::nullopt, Problem::nameTooLong},
       {"\"" + longName + "\""},
       true},
      {"registered", {Kind::registered, "Host", std::nullopt, Problem::none}, {}, true},
      {"every alternative name taken",
       {Kind::failed, "Host #33", Error{"Avahi", -8, "Local name collision"}, Problem::nameTaken},
       {"\"Host #33\"", "shorter"},
       false},
      {"bus policy",
       {Kind::failed, "Host", Error{"Avahi", -20, "Access denied"}, Problem::refusedByPolicy},
       {"D-Bus policy"},
       false},
      {"another failure",
       {Kind::failed, "Host", Error{"Avahi", -1, "Generic error"}, Problem::other},
       {"Generic error"},
       false},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    onMain([&] { controller_->setAdvertiseNearby(false); });
    onMain([&] { controller_->setAdvertiseNearby(true); });
    time_.runUntilIdle();
    ASSERT_EQ(advertiser_->live().size(), 1u);
    advertiser_->last().report(c.state);
    time_.runUntilIdle();
    EXPECT_EQ(advertiser_->live().size(), c.stillAdvertising ? 1u : 0u);
    if (c.words.empty()) {
      EXPECT_FALSE(controller_->bonjourProblem());
      continue;
    }
    ASSERT_TRUE(controller_->bonjourProblem());
    const std::string& text = *controller_->bonjourProblem();
    for (const std::string& word : c.words) EXPECT_NE(text.find(word), std::string::npos) << text;
    EXPECT_EQ(text.find("System Settings"), std::string::npos) << text;
  }
}

TEST_F(ServerControllerTest, PairingQuestionIsWithdrawnWhenTheDeviceLeavesAndNothingIsStored) {
  start();
  onMain([&] { controller_->openPairing(); });
  auto phone = device();
  phone->connect();
  phone->send(ClientMessage{ClientMessage::Pair{"Phone", proofFor(*phone)}});
  ASSERT_EQ(prompter_->asked.size(), 1u);
  EXPECT_EQ(controller_->openQuestionCount(), 1u);
  // The device gives up (its timeout, Ctrl-C, a lost connection).
  phone->group().reportState(ConnectionState::cancelled);
  time_.runUntilIdle();
  EXPECT_TRUE(prompter_->asked[0]->withdrawn);
  EXPECT_EQ(controller_->openQuestionCount(), 0u);
  // Even an answer that comes anyway stores nothing.
  onMain([&] {
    if (prompter_->asked[0]->answer) prompter_->asked[0]->answer(true);
  });
  time_.runUntilIdle();
  EXPECT_TRUE(controller_->paired().empty());
  EXPECT_FALSE(store_->contains(phone->fingerprint()));
  EXPECT_TRUE(notifier_->titles.empty());
}

TEST_F(ServerControllerTest, UnansweredPairingQuestionEndsWhenTheCodeWouldHaveExpired) {
  start();
  onMain([&] { controller_->openPairing(); });
  time_.advance(40s);
  auto phone = device();
  phone->connect();
  phone->send(ClientMessage{ClientMessage::Pair{"Phone", proofFor(*phone)}});
  ASSERT_EQ(prompter_->asked.size(), 1u);
  // Pings keep the connection alive while the person decides.
  phone->send(ClientMessage{ClientMessage::Ping{}});
  time_.advance(79s);
  EXPECT_FALSE(prompter_->asked[0]->withdrawn);
  EXPECT_FALSE(phone->group().cancelled());
  time_.advance(2s);
  EXPECT_TRUE(prompter_->asked[0]->withdrawn);
  auto results = phone->receivedOf<ServerMessage::PairResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].accepted);
  EXPECT_EQ(results[0].reason, "Nobody confirmed the pairing on this computer in time. Show a new code and try again.");
  EXPECT_TRUE(controller_->paired().empty());
}

TEST_F(ServerControllerTest, HostKeepsServingWhileAQuestionIsOpen) {
  start();
  auto phone = device(local(21));
  pairDevice(*phone, "Phone");
  phone->group().reportState(ConnectionState::cancelled);
  time_.runUntilIdle();

  onMain([&] { controller_->openPairing(); });
  auto tablet = device(local(22));
  tablet->connect();
  tablet->send(ClientMessage{ClientMessage::Pair{"Tablet", proofFor(*tablet)}});
  ASSERT_EQ(controller_->openQuestionCount(), 1u);  // asked, not answered

  phone->reconnect(*listener_, local(21));
  phone->connect();
  phone->send(ClientMessage{ClientMessage::Hello{"Phone", 7}});
  EXPECT_EQ(phone->receivedOf<ServerMessage::Welcome>().size(), 1u);
}

TEST_F(ServerControllerTest, PairingAgainReplacesTheEntryOrSaysWhyNot) {
  start();
  auto phone = device();
  pairDevice(*phone, "Phone");
  phone->group().reportState(ConnectionState::cancelled);
  time_.runUntilIdle();

  // The device lost its record of this computer and pairs again, no code open.
  phone->reconnect(*listener_, local(21));
  phone->connect();
  phone->send(ClientMessage{ClientMessage::Pair{"Phone", Bytes(32, 1)}});
  auto refused = phone->receivedOf<ServerMessage::PairResult>();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].reason, "The pairing code expired. Show a new one on this computer.");

  // With a new code it is asked about again, and the answer replaces its entry.
  onMain([&] { controller_->openPairing(); });
  phone->reconnect(*listener_, local(22));
  phone->connect();
  prompter_->answers = {true};
  phone->send(ClientMessage{ClientMessage::Pair{"Phone (new)", proofFor(*phone)}});
  auto results = phone->receivedOf<ServerMessage::PairResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].accepted);
  ASSERT_EQ(controller_->paired().size(), 1u);
  EXPECT_EQ(controller_->paired()[0].name, "Phone (new)");
  phone->send(ClientMessage{ClientMessage::Hello{"Phone", 7}});
  EXPECT_EQ(phone->receivedOf<ServerMessage::Welcome>().size(), 1u);
}

TEST_F(ServerControllerTest, SimultaneousHellosLeaveTheLastAdmittedConnected) {
  start();
  std::vector<std::unique_ptr<FakeDevice>> devices;
  for (int i = 0; i < 3; ++i) {
    devices.push_back(device(local(static_cast<std::uint8_t>(40 + i))));
    pairDevice(*devices.back(), "Device" + std::to_string(i));
  }
  for (int i = 0; i < 3; ++i) devices[i]->sendWithoutRunning(ClientMessage{ClientMessage::Hello{"D", 7}});
  time_.runUntilIdle();
  time_.advance(2s);
  int admitted = -1;
  for (int i = 0; i < 3; ++i) {
    if (!devices[i]->group().cancelled()) {
      EXPECT_EQ(admitted, -1) << "two devices stayed";
      admitted = i;
    }
  }
  ASSERT_NE(admitted, -1) << "no device stayed";
  EXPECT_EQ(devices[admitted]->receivedOf<ServerMessage::Welcome>().size(), 1u);
  EXPECT_TRUE(devices[admitted]->receivedOf<ServerMessage::Goodbye>().empty());
  for (int i = 0; i < 3; ++i) {
    if (i == admitted) continue;
    auto goodbyes = devices[i]->receivedOf<ServerMessage::Goodbye>();
    ASSERT_EQ(goodbyes.size(), 1u);
    EXPECT_EQ(goodbyes[0].reason, "Device" + std::to_string(admitted) + " connected to this computer.");
  }
  EXPECT_EQ(controller_->sessionCount(), 1u);
  ASSERT_EQ(controller_->devices().size(), 1u);
}

TEST_F(ServerControllerTest, CodeClosedByWrongTriesTellsTheOwnerFromWhere) {
  start();
  onMain([&] { controller_->openPairing(); });
  for (std::uint8_t last : {31, 32, 31}) {
    auto guesser = device(local(last));
    guesser->connect();
    guesser->send(ClientMessage{ClientMessage::Pair{"Guess", Bytes(32, 0x55)}});
  }
  EXPECT_FALSE(controller_->pairing());
  ASSERT_TRUE(controller_->pairingProblem());
  EXPECT_EQ(*controller_->pairingProblem(),
            "The pairing code was closed after three wrong tries (from 192.168.1.31:50000, 192.168.1.32:50000). If "
            "that was not you, someone nearby is trying to pair. Show a new code to pair.");
  onMain([&] { controller_->openPairing(); });
  EXPECT_FALSE(controller_->pairingProblem());
}

TEST_F(ServerControllerTest, ShutdownWithdrawsOpenQuestions) {
  start();
  onMain([&] { controller_->openPairing(); });
  auto phone = device();
  phone->connect();
  phone->send(ClientMessage{ClientMessage::Pair{"Phone", proofFor(*phone)}});
  ASSERT_EQ(prompter_->asked.size(), 1u);
  bool done = false;
  onMain([&] { controller_->shutdown(1500ms, [&] { done = true; }); });
  time_.advance(2s);
  EXPECT_TRUE(done);
  EXPECT_TRUE(prompter_->asked[0]->withdrawn);
  EXPECT_TRUE(controller_->paired().empty());
}

TEST_F(ServerControllerTest, RunningAppsArePushedOnlyToAdmittedSessions) {
  start();
  auto phone = device(local(21));
  pairDevice(*phone, "Phone");
  phone->send(ClientMessage{ClientMessage::Hello{"Phone", 7}});
  onMain([&] { controller_->openPairing(); });
  auto waiting = device(local(22));
  waiting->connect();
  running_ = {"xterm", "org.gnome.Calculator"};
  onMain([&] { runningChanged_(); });
  time_.runUntilIdle();
  auto pushes = phone->receivedOf<ServerMessage::Running>();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].bundleIDs, running_);
  EXPECT_TRUE(waiting->received().empty());
}

// A paired device may call itself anything in its hello; it is listed,
// announced and logged under the name approved when it paired.
TEST_F(ServerControllerTest, AConnectedDeviceIsNamedAsApprovedAndItsOwnNameIsOnlyBesideIt) {
  start();
  auto tablet = device();
  pairDevice(*tablet, "Tablet");
  notifier_->titles.clear();
  ::testing::internal::CaptureStderr();
  tablet->send(ClientMessage{ClientMessage::Hello{"Living room TV", 7}});
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(controller_->devices().size(), 1u);
  EXPECT_EQ(controller_->devices()[0].name, "Tablet");
  EXPECT_EQ(controller_->devices()[0].claimedName, "Living room TV");
  EXPECT_EQ(notifier_->titles, std::vector<std::string>{"Tablet connected"});
  EXPECT_NE(logged.find("\u201cTablet\u201d calls itself \u201cLiving room TV\u201d"), std::string::npos) << logged;

  // Updates while it streams keep the approved name.
  onMain([&] {
    controller_->handleUpdate(DeviceInfo{controller_->devices()[0].id, "Living room TV", "xterm", std::nullopt});
  });
  EXPECT_EQ(controller_->devices()[0].name, "Tablet");
  EXPECT_EQ(controller_->devices()[0].app, "xterm");

  // Under its own name there is nothing beside it.
  tablet->reconnect(*listener_, local(21));
  tablet->connect();
  tablet->send(ClientMessage{ClientMessage::Hello{"Tablet", 7}});
  time_.advance(2s);
  ASSERT_EQ(controller_->devices().size(), 1u);
  EXPECT_EQ(controller_->devices()[0].name, "Tablet");
  EXPECT_FALSE(controller_->devices()[0].claimedName);
}

// Told "paired", a device whose pairing is not stored would be refused
// after the next start: it is refused now, with the reason, and the host
// says so.
TEST_F(ServerControllerTest, APairingThatCannotBeSavedIsRefusedAndSaidOnBothSides) {
  start();
  secrets_->failWritesOf(PairingStore::itemName(PairingStore::kAccount),
                         Error{kSecretStoreErrorDomain, EACCES,
                               "cannot create a temporary file for /home/anna/.config/corvalin/"
                               "app.corvalin.server.paired-devices: Permission denied"});
  auto tablet = device();
  ::testing::internal::CaptureStderr();
  pairDevice(*tablet, "Tablet");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  auto results = tablet->receivedOf<ServerMessage::PairResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].accepted);
  EXPECT_EQ(results[0].reason, "This computer could not save the pairing: Permission denied.");
  EXPECT_TRUE(controller_->paired().empty());
  EXPECT_FALSE(store_->contains(tablet->fingerprint()));
  EXPECT_EQ(notifier_->titles, std::vector<std::string>{"Could not pair Tablet"});
  ASSERT_TRUE(controller_->pairingProblem());
  EXPECT_EQ(*controller_->pairingProblem(),
            "\u201cTablet\u201d was not paired: this computer could not save the pairing (Permission denied). Make "
            "sure /home/anna/.config/corvalin belongs to you and you can write to it, then pair again.");
  EXPECT_NE(logged.find("failed: the paired devices could not be saved: cannot create a temporary file"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("paired " + shortFingerprint(tablet->fingerprint()) + " "), std::string::npos) << logged;
  // The refusal ends the connection; a hello gets nowhere.
  time_.advance(2s);
  EXPECT_TRUE(tablet->group().cancelled());
  EXPECT_TRUE(controller_->devices().empty());

  // Once the folder can be written, a new code pairs it.
  secrets_->failWritesOf(PairingStore::itemName(PairingStore::kAccount), std::nullopt);
  tablet->reconnect(*listener_, local(21));
  pairDevice(*tablet, "Tablet");
  EXPECT_TRUE(tablet->receivedOf<ServerMessage::PairResult>().at(0).accepted);
  EXPECT_TRUE(store_->contains(tablet->fingerprint()));
  EXPECT_FALSE(controller_->pairingProblem());
}

TEST_F(ServerControllerTest, AFailedStartIsTheStateInWordsAndNoCodeIsOffered) {
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    std::string headline, advice;
  } cases[] = {
      {"port in use",
       [this] {
         listenError_ = Error{kTransportErrorDomain, EADDRINUSE, "UDP port 52400 is in use"};
       },
       "Devices can't connect: UDP port 52400 is in use",
       "Another program, perhaps another Corvalin Host, already uses UDP port 52400, so no device can reach this "
       "computer. Quit that program, then quit Corvalin Host and start it again."},
      {"config folder not writable",
       [this] {
         secrets_->failWrites(Error{kSecretStoreErrorDomain, EACCES,
                                    "cannot create a temporary file for /home/anna/.config/corvalin/"
                                    "app.corvalin.identity.certificate: Permission denied"});
       },
       "Devices can't connect: Corvalin Host cannot save its key",
       "Corvalin Host keeps its key, its paired devices and its settings in /home/anna/.config/corvalin and cannot "
       "write there (Permission denied). Make sure that folder belongs to you and you can write to it, then quit "
       "Corvalin Host and start it again."},
      {"key refused",
       [this] {
         secrets_->failReads(Error{kSecretStoreErrorDomain, EPERM,
                                   "/home/anna/.config/corvalin/app.corvalin.identity.key belongs to another user "
                                   "(uid 0); refusing to use it"});
       },
       "Devices can't connect: Corvalin Host cannot use its key",
       "Corvalin Host keeps its key in /home/anna/.config/corvalin and cannot use it: "
       "/home/anna/.config/corvalin/app.corvalin.identity.key belongs to another user (uid 0); refusing to use it. "
       "Nothing was changed. Fix what is named here, then quit Corvalin Host and start it again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    controller_.reset();
    listener_.reset();
    listenError_.reset();
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    c.breakIt();
    ::testing::internal::CaptureStderr();
    start();
    onMain([&] { controller_->openPairing(); });
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(controller_->startFailure());
    EXPECT_EQ(controller_->startFailure()->headline, c.headline);
    EXPECT_EQ(controller_->startFailure()->advice, c.advice);
    EXPECT_FALSE(controller_->serving());
    EXPECT_FALSE(controller_->pairing());
    EXPECT_NE(logged.find("pairing code not opened"), std::string::npos) << logged;
  }
  // Serving: no failure.
  controller_.reset();
  listenError_.reset();
  secrets_ = std::make_shared<testing::MemorySecretStore>();
  start();
  EXPECT_FALSE(controller_->startFailure());
  EXPECT_TRUE(controller_->serving());
}

TEST_F(ServerControllerTest, ASettingThatCannotBeSavedHoldsForThisRunAndIsSaid) {
  // The settings file's folder is taken by a file: no one can write there,
  // root included.
  std::ofstream(folder_ + "/blocked") << "not a folder";
  settings_ = std::make_shared<Settings>(folder_ + "/blocked/settings.json");
  start();
  ::testing::internal::CaptureStderr();
  onMain([&] { controller_->setAskEveryConnection(true); });
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(controller_->askEveryConnection());
  ASSERT_TRUE(controller_->settingsProblem());
  EXPECT_EQ(*controller_->settingsProblem(),
            "This setting could not be saved (Not a directory), so it lasts only until Corvalin Host quits. Make "
            "sure /home/anna/.config/corvalin belongs to you and you can write to it.");
  std::filesystem::remove(folder_ + "/blocked");
  onMain([&] { controller_->setSharperWindows(false); });
  EXPECT_FALSE(controller_->settingsProblem());
  EXPECT_TRUE(Settings(folder_ + "/blocked/settings.json").askEveryConnection());
}

}  // namespace
}  // namespace corvalin
