#include "security/pairing_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "memory_secret_store.h"
#include "support/base64.h"
#include "security/file_secret_store.h"
#include "temp_dir.h"

namespace corvalin {
namespace {

using namespace std::chrono;
using testing::MemorySecretStore;

constexpr std::string_view kItem = "app.corvalin.server.paired-devices";

Fingerprint filled(std::uint8_t value) {
  Fingerprint fingerprint;
  fingerprint.fill(value);
  return fingerprint;
}

const system_clock::time_point kReference = sys_days{2001y / 1 / 1};

struct Fixture {
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  system_clock::time_point now = kReference + seconds(788000000) + milliseconds(250);
  std::unique_ptr<PairingStore> store() {
    return std::make_unique<PairingStore>(secrets, [this] { return now; });
  }
};

PairedDevice device(std::uint8_t key, std::string name, double pairedAtSeconds) {
  return PairedDevice{filled(key), std::move(name), kReference + round<microseconds>(duration<double>(pairedAtSeconds)),
                      std::nullopt};
}

TEST(PairedDevicesJson, HasTheStoredFormExactly) {
  PairedDevice seen = device(0xFF, "iPad \"Pro\" ✓", 788000000.5);
  seen.lastSeen = kReference + seconds(788000100);
  const std::vector<PairedDevice> devices = {device(0x00, "Phone", 700000000.25), seen};
  const std::string json = encodePairedDevices(devices);
  EXPECT_EQ(json, "[{\"fingerprint\":\"" + base64::encode(filled(0x00)) +
                      "\",\"name\":\"Phone\",\"pairedAt\":700000000.25},"
                      "{\"fingerprint\":\"" +
                      base64::encode(filled(0xFF)) +
                      "\",\"name\":\"iPad \\\"Pro\\\" ✓\",\"pairedAt\":788000000.5,\"lastSeen\":788000100.0}]");
  EXPECT_EQ(base64::encode(filled(0xFF)).size(), 44u);
  EXPECT_EQ(decodePairedDevices(json), devices);
  EXPECT_EQ(encodePairedDevices({}), "[]");
}

TEST(PairedDevicesJson, ReadsKeysInAnyOrderAndNullLastSeen) {
  const std::string fingerprint = base64::encode(filled(0x42));
  auto devices = decodePairedDevices(
      "[ {\"lastSeen\": null, \"pairedAt\": 10, \"extra\": [1], \"name\": \"A\", "
      "\"fingerprint\": \"" +
      fingerprint + "\"} ]");
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0], device(0x42, "A", 10));
  EXPECT_EQ(timeFromReferenceSeconds(-31.5), kReference - milliseconds(31500));
}

TEST(PairedDevicesJson, RefusesEverythingElse) {
  const std::string fp = "\"" + base64::encode(filled(0x42)) + "\"";
  auto entry = [&](std::string fields) { return "[{" + fields + "}]"; };
  for (const std::string& json : {
           std::string(""),
           std::string("{}"),
           std::string("null"),
           std::string("[1]"),
           std::string("[[]]"),
           std::string("[{}] x"),
           std::string("[{\"fingerprint\":"),
           entry("\"name\":\"A\",\"pairedAt\":1"),
           entry("\"fingerprint\":" + fp + ",\"pairedAt\":1"),
           entry("\"fingerprint\":" + fp + ",\"name\":\"A\""),
           entry("\"fingerprint\":" + fp + ",\"name\":7,\"pairedAt\":1"),
           entry("\"fingerprint\":" + fp + ",\"name\":\"A\",\"pairedAt\":\"1\""),
           entry("\"fingerprint\":" + fp + ",\"name\":\"A\",\"pairedAt\":1,\"lastSeen\":true"),
           entry("\"fingerprint\":" + fp + ",\"name\":\"A\",\"pairedAt\":1e300"),
           entry("\"fingerprint\":" + fp + ",\"name\":\"A\",\"pairedAt\":1,\"lastSeen\":-1e200"),
           entry("\"fingerprint\":\"" + base64::encode(Bytes(31, 1)) + "\",\"name\":\"A\",\"pairedAt\":1"),
           entry("\"fingerprint\":\"" + base64::encodeUrl(filled(0xFF)) + "\",\"name\":\"A\",\"pairedAt\":1"),
           entry("\"fingerprint\":" + fp + ",\"name\":\"\xC3\x28\",\"pairedAt\":1"),
           std::string(100000, '['),
       }) {
    EXPECT_FALSE(decodePairedDevices(json)) << json.substr(0, 120);
  }
}

TEST(PairingStore, AddReplacesAnOlderEntryAndMovesItToTheEnd) {
  Fixture f;
  auto store = f.store();
  store->add(device(1, "one", 100));
  store->add(device(2, "two", 200));
  store->markSeen(filled(1));
  store->add(device(1, "one again", 300));  // re-paired: new name, new time, no lastSeen
  const std::vector<PairedDevice> expected = {device(2, "two", 200), device(1, "one again", 300)};
  EXPECT_EQ(store->allDevices(), expected);
  EXPECT_TRUE(store->contains(filled(1)));
  EXPECT_FALSE(store->contains(filled(3)));
  EXPECT_EQ(decodePairedDevices(*f.secrets->text(kItem)), expected);
  EXPECT_EQ(f.secrets->text(kItem)->find("lastSeen"), std::string::npos);
}

TEST(PairingStore, MarkSeenWritesOnlyForStoredDevices) {
  Fixture f;
  auto store = f.store();
  store->add(device(1, "one", 100));
  const int writes = f.secrets->writeCount();
  store->markSeen(filled(9));
  EXPECT_EQ(f.secrets->writeCount(), writes);
  store->markSeen(filled(1));
  EXPECT_EQ(f.secrets->writeCount(), writes + 1);
  EXPECT_EQ(store->allDevices()[0].lastSeen, f.now);
  EXPECT_NE(f.secrets->text(kItem)->find("\"lastSeen\":788000000.25"), std::string::npos) << *f.secrets->text(kItem);
}

TEST(PairingStore, RemoveRewritesEvenWhenNothingChangedAndRemoveAllLeavesAnEmptyArray) {
  Fixture f;
  auto store = f.store();
  store->add(device(1, "one", 100));
  const std::string before = *f.secrets->text(kItem);
  const int writes = f.secrets->writeCount();
  store->remove(filled(7));
  EXPECT_EQ(f.secrets->writeCount(), writes + 1);
  EXPECT_EQ(*f.secrets->text(kItem), before);
  store->remove(filled(1));
  EXPECT_EQ(*f.secrets->text(kItem), "[]");
  store->add(device(2, "two", 200));
  store->removeAll();
  EXPECT_TRUE(store->allDevices().empty());
  EXPECT_EQ(f.secrets->text(kItem), "[]");
}

TEST(PairingStore, SurvivesARestart) {
  Fixture f;
  {
    auto store = f.store();
    store->add(device(1, "one", 100.125));
    store->add(device(2, "zwei ✓", 200));
    store->markSeen(filled(2));
  }
  auto reopened = f.store();
  ASSERT_EQ(reopened->allDevices().size(), 2u);
  EXPECT_EQ(reopened->allDevices()[0], device(1, "one", 100.125));
  EXPECT_EQ(reopened->allDevices()[1].lastSeen, f.now);
}

TEST(PairingStore, AnUndecodableItemStartsEmptyIsKeptAsideAndIsReplacedByTheNextChange) {
  Fixture f;
  f.secrets->put(kItem, toBytes("[{\"fingerprint\": broken"));
  ::testing::internal::CaptureStderr();
  auto store = f.store();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("kept it as app.corvalin.server.paired-devices.bad"), std::string::npos) << logged;
  EXPECT_TRUE(store->allDevices().empty());
  EXPECT_EQ(f.secrets->text(std::string(kItem) + ".bad"), "[{\"fingerprint\": broken");
  EXPECT_FALSE(f.secrets->item(kItem));
  store->add(device(1, "one", 100));
  EXPECT_EQ(decodePairedDevices(*f.secrets->text(kItem)), std::vector<PairedDevice>{device(1, "one", 100)});
}

TEST(PairingStore, WriteFailuresLeaveTheListInMemoryAuthoritative) {
  Fixture f;
  auto store = f.store();
  f.secrets->failWrites(Error{kSecretStoreErrorDomain, 28, "disk full"});
  ::testing::internal::CaptureStderr();
  store->add(device(1, "one", 100));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("disk full"), std::string::npos);
  EXPECT_TRUE(store->contains(filled(1)));
}

TEST(PairingStore, OnTheRealFileStoreTheItemIsAPrivateFile) {
  testing::TempDir dir;
  auto secrets = std::make_shared<FileSecretStore>(dir.path());
  PairingStore store(secrets);
  store.add(device(1, "one", 100));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / kItem).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  PairingStore reopened(secrets);
  EXPECT_TRUE(reopened.contains(filled(1)));
}

TEST(PairingStore, ConcurrentLookupsAndChangesKeepOneEntryPerFingerprint) {
  Fixture f;
  auto store = f.store();
  std::thread reader([&] {
    for (int i = 0; i < 20000; ++i) (void)store->contains(filled(static_cast<std::uint8_t>(i % 5)));
  });
  for (int i = 0; i < 200; ++i) {
    store->add(device(static_cast<std::uint8_t>(i % 5), "d", i));
    store->remove(filled(static_cast<std::uint8_t>((i + 2) % 5)));
  }
  reader.join();
  const auto devices = store->allDevices();
  std::set<Fingerprint> unique;
  for (const auto& d : devices) unique.insert(d.fingerprint);
  EXPECT_EQ(unique.size(), devices.size());
  EXPECT_EQ(decodePairedDevices(*f.secrets->text(kItem)), devices);
}

}  // namespace
}  // namespace corvalin
