#include "app/device_management.h"

#include <gtest/gtest.h>

#include "security/fingerprint.h"

namespace corvalin {
namespace {

PairedDevice device(std::uint8_t seed, std::string name) {
  PairedDevice d;
  d.fingerprint.fill(seed);
  d.name = std::move(name);
  d.pairedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  return d;
}

struct RecordingHost final : ManagedHost {
  std::vector<PairedDevice> list;
  std::vector<Fingerprint> forgotten;
  int resets = 0;
  std::vector<PairedDevice> devices() override { return list; }
  void forget(const Fingerprint& fingerprint) override { forgotten.push_back(fingerprint); }
  Result<std::string> resetIdentity() override {
    ++resets;
    return std::string("ABCD-EF01-2345 · software key");
  }
};

TEST(DeviceManagement, FindsADeviceByKeyOrByAnUnambiguousName) {
  const std::vector<PairedDevice> devices{device(1, "Phone"), device(2, "Tablet"), device(3, "Tablet")};
  struct Case {
    std::string which;
    std::optional<std::uint8_t> found;  // seed of the expected device
    std::string error;
  } cases[] = {
      {"Phone", 1, ""},
      {shortFingerprint(devices[2].fingerprint), 3, ""},
      {fingerprintText(devices[1].fingerprint), 2, ""},
      {"Tablet", std::nullopt, "2 paired devices are named \"Tablet\": give the key shown by --list-devices"},
      {"Watch", std::nullopt, "no paired device is named or has the key \"Watch\" (see --list-devices)"},
  };
  for (const auto& c : cases) {
    auto found = findPairedDevice(devices, c.which);
    if (c.found) {
      ASSERT_TRUE(found.ok()) << c.which;
      EXPECT_EQ(found->fingerprint[0], *c.found) << c.which;
    } else {
      ASSERT_FALSE(found.ok()) << c.which;
      EXPECT_EQ(found.error().text, c.error);
    }
  }
}

TEST(DeviceManagement, CommandsReplyWithAVerdictLineAndText) {
  RecordingHost host;
  EXPECT_EQ(runManagementCommand(host, "list-devices"), "ok\nNo paired devices.\n");
  host.list = {device(1, "Ph\x1bone")};
  const std::string listed = runManagementCommand(host, "list-devices");
  EXPECT_EQ(listed, "ok\nPh\uFFFDone\t" + shortFingerprint(host.list[0].fingerprint) +
                        "\tpaired 2023-11-14T22:13:20Z\tlast seen never\n");

  EXPECT_TRUE(runManagementCommand(host, "forget nobody").starts_with("error\n"));
  EXPECT_TRUE(host.forgotten.empty());
  EXPECT_TRUE(runManagementCommand(host, "forget " + shortFingerprint(host.list[0].fingerprint)).starts_with("ok\n"));
  ASSERT_EQ(host.forgotten.size(), 1u);
  EXPECT_EQ(host.forgotten[0], host.list[0].fingerprint);

  EXPECT_EQ(runManagementCommand(host, "reset-identity"),
            "ok\nThis computer has a new identity: ABCD-EF01-2345 · software key. Every paired device was removed "
            "and must pair again.\n");
  EXPECT_EQ(host.resets, 1);
  EXPECT_EQ(runManagementCommand(host, "format disk"), "error\nunknown command\n");
}

}  // namespace
}  // namespace corvalin
