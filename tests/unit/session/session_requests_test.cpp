#include <gtest/gtest.h>

#include "session_test_support.h"

namespace corvalin::testing {
namespace {

using namespace std::chrono_literals;

class SessionRequestsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    environment->screenList = {
        {1, "Built-in", 1512, 982}, {77, "Corvalin Virtual Display", 1280, 800}, {2, "DELL U2720Q", 2560, 1440}};
    environment->apps = {{"org.gnome.Calculator", "Calculator", true, toBytes("png")},
                         {"xterm", "XTerm", false, std::nullopt}};
  }
};

TEST_F(SessionRequestsTest, AdmitSendsWelcomeThenDisplaysThenApps) {
  auto device = admitted("iPad");
  const std::vector<ServerMessage> expected{
      ServerMessage::Welcome{"Studio", 7},
      ServerMessage::Displays{environment->screenList},
      ServerMessage::Apps{environment->apps},
  };
  EXPECT_EQ(received(), expected);
  EXPECT_TRUE(session->isAdmitted());
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0], (DeviceInfo{session->id(), "iPad", std::nullopt, std::nullopt}));

  // A second admit changes nothing.
  session->admit();
  run();
  EXPECT_EQ(received().size(), 3u);
  EXPECT_EQ(updates.size(), 1u);
  EXPECT_EQ(environment->wrongQueueCalls, 0);
  EXPECT_EQ(callbacksOffMain, 0);
}

TEST_F(SessionRequestsTest, WelcomeNamesTheHostOrComputerWhenThereIsNone) {
  environment->host = std::nullopt;
  auto device = admitted();
  ASSERT_FALSE(received().empty());
  EXPECT_EQ(received()[0], ServerMessage(ServerMessage::Welcome{"Computer", 7}));
}

TEST_F(SessionRequestsTest, TheVirtualDisplayIsLeftOutOfTheDisplayList) {
  environment->virtualDisplay = 77;
  auto device = admitted();
  const std::vector<DisplayInfo> expected{{1, "Built-in", 1512, 982}, {2, "DELL U2720Q", 2560, 1440}};
  ASSERT_EQ(received().size(), 3u);
  EXPECT_EQ(received()[1], ServerMessage(ServerMessage::Displays{expected}));
}

TEST_F(SessionRequestsTest, RequestAppsTwiceAnswersEachWithDisplaysBeforeApps) {
  auto device = admitted();
  const auto before = received().size();
  // Both requests arrive before any list work has run.
  device->send(frame(toBytes(R"({"requestApps":{}})")), nullptr);
  device->send(frame(toBytes(R"({"requestApps":{}})")), nullptr);
  run();
  auto cases = receivedCases();
  cases.erase(cases.begin(), cases.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(cases, (std::vector<std::string>{"displays", "apps", "displays", "apps"}));
  EXPECT_EQ(environment->listAppsCalls, 3);
  EXPECT_EQ(environment->wrongQueueCalls, 0);
}

// Records the labels of the serial queues a session makes.
class RecordingQueueFactory final : public QueueFactory {
 public:
  explicit RecordingQueueFactory(VirtualRuntime& runtime) : runtime_(runtime) {}
  QueuePtr makeSerialQueue(std::string label) override {
    labels.push_back(label);
    return runtime_.makeSerialQueue(std::move(label));
  }
  std::vector<std::string> labels;

 private:
  VirtualRuntime& runtime_;
};

// A device that is never admitted (every stranger) costs its session one
// queue; the list queue comes with the first listing and serves every later one.
TEST_F(SessionRequestsTest, TheListQueueIsMadeAtTheFirstListingOnly) {
  auto queues = std::make_shared<RecordingQueueFactory>(runtime);
  Runtime recording = runtime.runtime();
  recording.queues = queues;
  group = std::make_shared<FakeConnectionGroup>();
  session = ClientSession::create(group, environment, recording);
  environment->busyQueues = {runtime.mainQueue(), session->queue()};
  begin(true);
  auto device = openStream();
  sendMessage(device, ClientMessage::Hello{"iPad", 7});
  EXPECT_EQ(queues->labels, std::vector<std::string>{"corvalin.session"});

  session->admit();
  run();
  sendMessage(device, ClientMessage::RequestApps{});
  sendMessage(device, ClientMessage::RequestApps{});
  EXPECT_EQ(queues->labels, (std::vector<std::string>{"corvalin.session", "corvalin.session.lists"}));
  EXPECT_EQ(environment->listAppsCalls, 3);
  EXPECT_EQ(receivedCases(),
            (std::vector<std::string>{"welcome", "displays", "apps", "displays", "apps", "displays", "apps"}));
  EXPECT_EQ(environment->wrongQueueCalls, 0);
}

TEST_F(SessionRequestsTest, ListsThatAreReadyAfterTheCloseAreNotSent) {
  auto device = admitted();
  const auto before = received().size();
  sendRaw(device, R"({"requestApps":{}})");
  // Queue the request again, then close before the list work runs.
  device->send(frame(toBytes(R"({"requestApps":{}})")), nullptr);
  std::static_pointer_cast<ManualQueue>(deviceQueue)->drain();
  std::static_pointer_cast<ManualQueue>(session->queue())->drain();
  session->close();
  run();
  EXPECT_EQ(received().size(), before + 2);
}

TEST_F(SessionRequestsTest, PingPairAndHelloOfAnAdmittedDeviceAreIgnored) {
  auto device = admitted();
  const auto before = received();
  sendMessage(device, ClientMessage::Ping{});
  sendMessage(device, ClientMessage::Hello{"Other", 7});
  sendMessage(device, ClientMessage::Pair{"Other", toBytes("p")});
  runtime.advance(60s);
  EXPECT_EQ(received(), before);
  EXPECT_EQ(hellos.size(), 1u);
  EXPECT_TRUE(pairRequests.empty());
  EXPECT_FALSE(isClosed());
}

TEST_F(SessionRequestsTest, QuitAsksTheEnvironmentOnTheMainQueueWithoutReply) {
  auto device = admitted();
  const auto before = received().size();
  sendMessage(device, ClientMessage::Quit{"org.gnome.Calculator"});
  sendMessage(device, ClientMessage::Quit{"not.running"});
  EXPECT_EQ(environment->quitRequests, (std::vector<std::string>{"org.gnome.Calculator", "not.running"}));
  EXPECT_EQ(environment->wrongQueueCalls, 0);
  EXPECT_EQ(received().size(), before);
}

TEST_F(SessionRequestsTest, OpenAndViewportStoreTheDevicesViewport) {
  auto device = admitted();
  sendRaw(device, R"({"viewport":{"_0":{"width":1024,"height":768}}})");
  EXPECT_EQ(session->viewport(), (Viewport{1024, 768}));
  sendRaw(device, R"({"viewport":{}})");
  EXPECT_EQ(session->viewport(), std::nullopt);
  sendRaw(device, R"({"open":{"bundleID":"xterm","viewport":{"width":800,"height":600}}})");
  EXPECT_EQ(session->viewport(), (Viewport{800, 600}));
  sendRaw(device, R"({"open":{"bundleID":"xterm"}})");
  EXPECT_EQ(session->viewport(), std::nullopt);
}

TEST_F(SessionRequestsTest, InputAndKeyframeRequestsWithoutAStreamAreDropped) {
  auto device = admitted();
  const auto before = received();
  const auto updatesBefore = updates.size();
  sendRaw(device, R"({"mouse":{"action":"down","button":"left","x":0.5,"y":0.5,"clickCount":1}})");
  sendRaw(device, R"({"scroll":{"x":0.5,"y":0.5,"dx":0,"dy":0.1}})");
  sendRaw(device, R"({"key":{"keyCode":36,"down":true,"modifiers":0}})");
  sendRaw(device, R"({"text":{"_0":"hello"}})");
  sendRaw(device, R"({"requestKeyframe":{}})");
  EXPECT_EQ(received(), before);
  EXPECT_EQ(updates.size(), updatesBefore);
  EXPECT_FALSE(isClosed());
}

TEST_F(SessionRequestsTest, StopStreamWhileNothingStreamsSendsNothingButPublishesTheUpdate) {
  auto device = admitted("iPad");
  const auto before = received();
  updates.clear();
  sendMessage(device, ClientMessage::StopStream{});
  EXPECT_EQ(received(), before);
  EXPECT_EQ(updates, (std::vector<DeviceInfo>{{session->id(), "iPad", std::nullopt, std::nullopt}}));
}

TEST_F(SessionRequestsTest, RunningIsPushedOnlyToAnAdmittedDevice) {
  begin(true);
  auto device = openStream();
  session->sendRunning({"xterm"});
  run();
  sendMessage(device, ClientMessage::Hello{"iPad", 7});
  session->sendRunning({"xterm"});
  run();
  EXPECT_TRUE(received().empty());

  session->admit();
  run();
  session->sendRunning({"org.gnome.Calculator", "xterm"});
  run();
  ASSERT_FALSE(received().empty());
  EXPECT_EQ(received().back(), ServerMessage(ServerMessage::Running{{"org.gnome.Calculator", "xterm"}}));

  session->close();
  run();
  const auto afterClose = received().size();
  session->sendRunning({"xterm"});
  run();
  EXPECT_EQ(received().size(), afterClose);
}

}  // namespace
}  // namespace corvalin::testing
