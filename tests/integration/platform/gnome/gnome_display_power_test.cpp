// Keep-awake on GNOME: the session's idle inhibitor, served on a private
// session bus by a fake of gnome-session or of the screen-saver interface.
#include "platform/gnome/gnome_display_power.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "fake_inhibitor_service.h"
#include "placement/display_awake.h"

namespace corvalin {
namespace {

using testing::FakeInhibitorService;

constexpr const char* kReason = "app.corvalin.Host: Corvalin: a device is streaming";
constexpr std::uint32_t kIdleFlag = 8;

class GnomeDisplayPowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (gchar* daemon = g_find_program_in_path("dbus-daemon")) {
      g_free(daemon);
    } else {
      GTEST_SKIP() << "dbus-daemon is not installed (apt-get install dbus)";
    }
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);  // sets DBUS_SESSION_BUS_ADDRESS, which the backend uses
  }
  void TearDown() override {
    if (!bus_) return;
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  std::unique_ptr<FakeInhibitorService> serve(FakeInhibitorService::Kind kind) {
    auto service = std::make_unique<FakeInhibitorService>(kind, g_test_dbus_get_bus_address(bus_));
    EXPECT_TRUE(service->ready());
    return service;
  }

  GTestDBus* bus_ = nullptr;
};

TEST_F(GnomeDisplayPowerTest, TheSessionManagerHoldsAnIdleInhibitionWhileADeviceStreams) {
  auto manager = serve(FakeInhibitorService::Kind::sessionManager);
  auto saver = serve(FakeInhibitorService::Kind::screenSaver);
  {
    auto power = std::make_shared<GnomeDisplayPower>();
    DisplayAwake awake(power);
    awake.hold();
    awake.hold();
    EXPECT_TRUE(awake.isHolding());
    EXPECT_EQ(manager->active(), 1);
    EXPECT_EQ(manager->lastFlags(), kIdleFlag);
    EXPECT_EQ(manager->lastReason(), kReason);
    EXPECT_EQ(saver->active(), 0) << "the session manager comes first";
    awake.release();
    EXPECT_EQ(manager->active(), 0) << "released with the cookie it was given";
    awake.hold();
    EXPECT_EQ(manager->active(), 1);
  }  // destruction releases
  EXPECT_EQ(manager->active(), 0);
}

TEST_F(GnomeDisplayPowerTest, WithoutTheSessionManagerTheScreenSaverInterfaceServes) {
  auto saver = serve(FakeInhibitorService::Kind::screenSaver);
  auto power = std::make_shared<GnomeDisplayPower>();
  const std::uint32_t first = power->createAssertion("streaming");
  const std::uint32_t second = power->createAssertion("streaming");
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(saver->active(), 2);
  EXPECT_EQ(saver->lastReason(), "app.corvalin.Host: streaming");
  power->releaseAssertion(first);
  power->releaseAssertion(first);
  EXPECT_EQ(saver->active(), 1);
  power.reset();
  EXPECT_EQ(saver->active(), 0);
}

TEST_F(GnomeDisplayPowerTest, NoInhibitorOnTheBusMeansNoAssertion) {
  auto power = std::make_shared<GnomeDisplayPower>();
  DisplayAwake awake(power);
  awake.hold();
  EXPECT_FALSE(awake.isHolding());
  power->releaseAssertion(1);  // nothing held: nothing happens
}

}  // namespace
}  // namespace corvalin
