#include "session/platform_session_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "catalog/app_catalog.h"
#include "catalog/fake_workspace.h"
#include "counting_display_power.h"
#include "fake_window_system.h"
#include "manual_queue.h"
#include "media/fake_capture_source.h"
#include "media/video_sender.h"
#include "platform/input_sink.h"
#include "protocol/fake_datagram_flow.h"

namespace corvalin::testing {
namespace {

class PlatformSessionEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvalin-env-XXXXXX";
    folder = mkdtemp(pattern);
    workspace->setInstalled(
        {WorkspaceApp{"xterm", "XTerm", "/usr/share/applications/xterm.desktop", {}},
         WorkspaceApp{"org.gnome.Calculator", "Calculator", "/usr/share/applications/c.desktop", {}}});
    workspace->setRunning({RunningApp{4242, WorkspaceApp{"xterm", "XTerm", "/usr/bin/xterm", {}}}});
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  PlatformSessionEnvironment make() {
    PlatformSessionEnvironment::Parts parts;
    parts.main = main;
    parts.catalog = catalog;
    parts.windows = windows;
    parts.machineInfo = folder / "machine-info";
    parts.workspace = workspace;
    parts.capture = capture;
    parts.power = power;
    return PlatformSessionEnvironment(parts);
  }

  std::filesystem::path folder;
  // Screens, the virtual display and quitting are main queue operations.
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>("main");
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<AppCatalog> catalog = std::make_shared<AppCatalog>(workspace, std::vector<std::string>{}, 1);
  std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<FakeCaptureSource> capture = std::make_shared<FakeCaptureSource>();
  std::shared_ptr<CountingDisplayPower> power = std::make_shared<CountingDisplayPower>();
};

TEST_F(PlatformSessionEnvironmentTest, EachSessionGetsTheSharedServicesAndItsOwnKeepAwake) {
  auto environment = make();
  auto first = environment.makeSessionPlatform();
  auto second = environment.makeSessionPlatform();
  EXPECT_EQ(first.workspace, workspace);
  EXPECT_EQ(first.windows, windows);
  EXPECT_EQ(first.capture, capture);
  EXPECT_TRUE(first.encoders);
  ASSERT_TRUE(first.awake && second.awake);
  EXPECT_NE(first.awake, second.awake);
  first.awake->hold();
  second.awake->hold();
  EXPECT_EQ(power->held().size(), 2u);
  first.awake->release();
  EXPECT_EQ(power->held().size(), 1u);
}

TEST_F(PlatformSessionEnvironmentTest, NoPowerServiceMeansNoKeepAwake) {
  power.reset();
  auto environment = make();
  EXPECT_EQ(environment.makeSessionPlatform().awake, nullptr);
}

TEST_F(PlatformSessionEnvironmentTest, ScreensBecomeDisplaysInOrderWithSizesCutTowardZero) {
  windows->setScreens({Screen{7, {0, 0, 1512.9, 982.5}, {0, 0, 1512.9, 950}, 2, "eDP-1"},
                       Screen{9, {1512.9, 0, 2560, 1440.99}, {1512.9, 0, 2560, 1400}, 1, "DP-2"}});
  auto environment = make();
  const std::vector<DisplayInfo> expected{{7, "eDP-1", 1512, 982}, {9, "DP-2", 2560, 1440}};
  main->runNow([&] {
    EXPECT_EQ(environment.screens(), expected);
    EXPECT_EQ(environment.virtualDisplayID(), std::nullopt);
  });
  environment.removeVirtualDisplay();  // no stage: nothing to remove
}

TEST_F(PlatformSessionEnvironmentTest, AppsComeFromTheCatalogAndQuitGoesToTheWorkspace) {
  auto environment = make();
  const auto apps = environment.listApps();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].bundleID, "org.gnome.Calculator");
  EXPECT_FALSE(apps[0].isRunning);
  EXPECT_EQ(apps[1].bundleID, "xterm");
  EXPECT_TRUE(apps[1].isRunning);

  main->runNow([&] { environment.quitApplication("xterm"); });
  EXPECT_EQ(workspace->quitAsked(), std::vector<std::string>{"xterm"});
}

TEST_F(PlatformSessionEnvironmentTest, HostNameIsThePrettyNameWhenSet) {
  auto environment = make();
  char system[256] = {};
  ASSERT_EQ(::gethostname(system, sizeof system - 1), 0);
  EXPECT_EQ(environment.hostName(), std::string(system));
  std::ofstream(folder / "machine-info") << "PRETTY_HOSTNAME=\"Anna’s Desk\"\n";
  EXPECT_EQ(environment.hostName(), "Anna’s Desk");
}

TEST_F(PlatformSessionEnvironmentTest, VideoSenderSendsOnTheGivenFlow) {
  auto environment = make();
  auto flow = std::make_shared<FakeDatagramFlow>();
  auto sender = environment.makeVideoSender(flow);
  ASSERT_NE(sender, nullptr);
  VideoPacket packet;
  packet.avcc = Bytes{0, 0, 0, 2, 0x65, 0x88};
  sender->send(packet);
  EXPECT_FALSE(flow->sent().empty());
}

// Each session gets an input sink of its own (what one session pressed is
// released when it ends, not another's); without the service there is none.
TEST_F(PlatformSessionEnvironmentTest, EachSessionGetsItsOwnInputSink) {
  class NullSink final : public InputSink {
   public:
    void postPointer(PointerEvent, Point, int) override {}
    void postScroll(Point, std::int32_t, std::int32_t) override {}
    void postKey(VirtualKeyCode, bool, InputModifiers) override {}
    void postText(std::string_view, bool) override {}
    void releaseAll() override {}
  };
  EXPECT_EQ(make().makeSessionPlatform().input, nullptr);
  int made = 0;
  PlatformSessionEnvironment::Parts parts;
  parts.catalog = catalog;
  parts.makeInput = [&made]() -> std::shared_ptr<InputSink> {
    ++made;
    return std::make_shared<NullSink>();
  };
  PlatformSessionEnvironment environment(parts);
  auto first = environment.makeSessionPlatform();
  auto second = environment.makeSessionPlatform();
  EXPECT_EQ(made, 2);
  ASSERT_TRUE(first.input && second.input);
  EXPECT_NE(first.input, second.input);
}

}  // namespace
}  // namespace corvalin::testing
