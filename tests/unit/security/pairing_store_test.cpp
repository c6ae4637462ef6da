#include "security/pairing_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "memory_secret_store.h"
#include "security/file_secret_store.h"
#include "support/atomic_file.h"
#include "support/base64.h"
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
  EXPECT_TRUE(store->add(device(1, "one", 100)));
  EXPECT_TRUE(store->add(device(2, "two", 200)));
  store->markSeen(filled(1));
  EXPECT_TRUE(store->add(device(1, "one again", 300)));  // re-paired: new name, new time, no lastSeen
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
  EXPECT_TRUE(store->add(device(1, "one", 100)));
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
  EXPECT_TRUE(store->add(device(1, "one", 100)));
  const std::string before = *f.secrets->text(kItem);
  const int writes = f.secrets->writeCount();
  store->remove(filled(7));
  EXPECT_EQ(f.secrets->writeCount(), writes + 1);
  EXPECT_EQ(*f.secrets->text(kItem), before);
  store->remove(filled(1));
  EXPECT_EQ(*f.secrets->text(kItem), "[]");
  EXPECT_TRUE(store->add(device(2, "two", 200)));
  store->removeAll();
  EXPECT_TRUE(store->allDevices().empty());
  EXPECT_EQ(f.secrets->text(kItem), "[]");
}

TEST(PairingStore, SurvivesARestart) {
  Fixture f;
  {
    auto store = f.store();
    EXPECT_TRUE(store->add(device(1, "one", 100.125)));
    EXPECT_TRUE(store->add(device(2, "zwei ✓", 200)));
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
  EXPECT_TRUE(store->add(device(1, "one", 100)));
  EXPECT_EQ(decodePairedDevices(*f.secrets->text(kItem)), std::vector<PairedDevice>{device(1, "one", 100)});
}

TEST(PairingStore, WriteFailuresLeaveTheListInMemoryAuthoritative) {
  Fixture f;
  auto store = f.store();
  EXPECT_TRUE(store->add(device(1, "one", 100)));
  f.secrets->failWrites(Error{kSecretStoreErrorDomain, 28, "disk full"});
  ::testing::internal::CaptureStderr();
  store->remove(filled(1));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("disk full"), std::string::npos);
  EXPECT_FALSE(store->contains(filled(1)));  // removed for this run all the same
}

TEST(PairingStore, OnTheRealFileStoreTheItemIsAPrivateFile) {
  testing::TempDir dir;
  auto secrets = std::make_shared<FileSecretStore>(dir.path());
  PairingStore store(secrets);
  EXPECT_TRUE(store.add(device(1, "one", 100)));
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
    EXPECT_TRUE(store->add(device(static_cast<std::uint8_t>(i % 5), "d", i)));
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

namespace corvalin {
namespace {

using namespace std::chrono;
using testing::MemorySecretStore;
using testing::TempDir;

constexpr std::string_view kListItem = "app.corvalin.server.paired-devices";

Fingerprint key(std::uint8_t value) {
  Fingerprint fingerprint;
  fingerprint.fill(value);
  return fingerprint;
}

PairedDevice named(std::uint8_t value, std::string name) {
  return PairedDevice{key(value), std::move(name), sys_days{2026y / 1 / 1}, std::nullopt};
}

// A secret store whose writes of the list wait until the test lets them go:
// a disk that takes its time to fsync.
class SlowDisk final : public SecretStore {
 public:
  Result<std::optional<Bytes>> read(std::string_view name) const override { return inner.read(name); }
  Result<void> write(std::string_view name, BytesView data) override {
    {
      std::unique_lock lock(mutex_);
      ++writing_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      --writing_;
    }
    return inner.write(name, data);
  }
  Result<void> remove(std::string_view name) override { return inner.remove(name); }
  Result<std::string> keepAside(std::string_view name) override { return inner.keepAside(name); }

  bool waitUntilWriting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return writing_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  MemorySecretStore inner;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int writing_ = 0;
  bool released_ = false;
};

TEST(PairingStoreLocking, LookupsNeverWaitForAWriteInProgress) {
  auto disk = std::make_shared<SlowDisk>();
  PairingStore store(disk);
  std::thread pairing([&] { EXPECT_TRUE(store.add(named(1, "Tablet"))); });
  ASSERT_TRUE(disk->waitUntilWriting(1));

  // The TLS peer check, on another thread, while the write hangs.
  auto lookup =
      std::async(std::launch::async, [&] { return std::make_pair(store.contains(key(1)), store.contains(key(2))); });
  const bool answered = lookup.wait_for(2s) == std::future_status::ready;
  disk->release();
  pairing.join();
  ASSERT_TRUE(answered) << "contains waited for the disk";
  // Not yet paired while its write is under way: a device counts once stored.
  EXPECT_EQ(lookup.get(), std::make_pair(false, false));
  EXPECT_TRUE(store.contains(key(1)));
  EXPECT_EQ(decodePairedDevices(*disk->inner.text(kListItem)), std::vector<PairedDevice>{named(1, "Tablet")});
}

TEST(PairingStoreLocking, ChangesDuringASlowWriteAreWrittenInOrderAndNoneIsLost) {
  auto disk = std::make_shared<SlowDisk>();
  PairingStore store(disk);
  std::thread first([&] { EXPECT_TRUE(store.add(named(1, "one"))); });
  ASSERT_TRUE(disk->waitUntilWriting(1));
  std::thread second([&] { EXPECT_TRUE(store.add(named(2, "two"))); });
  std::thread third([&] { store.remove(key(1)); });
  std::this_thread::sleep_for(50ms);  // let them queue behind the first write
  disk->release();
  first.join();
  second.join();
  third.join();
  const auto stored = decodePairedDevices(*disk->inner.text(kListItem));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, store.allDevices());
  // "two" is there whatever order the last two took; "one" is there only
  // when the removal came before its add, which cannot be: it was writing.
  EXPECT_EQ(*stored, std::vector<PairedDevice>{named(2, "two")});
}

TEST(PairingStoreFiles, TwoHostsOnOneFolderKeepEachOthersPairings) {
  TempDir dir;
  auto secretsA = std::make_shared<FileSecretStore>(dir.path());
  auto secretsB = std::make_shared<FileSecretStore>(dir.path());
  PairingStore a(secretsA), b(secretsB);
  EXPECT_TRUE(a.add(named(1, "paired on A")));
  EXPECT_TRUE(b.add(named(2, "paired on B")));
  EXPECT_TRUE(a.add(named(3, "paired on A later")));
  b.markSeen(key(1));
  const auto stored = PairingStore::loadDevices(*secretsA, PairingStore::kAccount);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 3u);
  EXPECT_EQ((*stored)[0].name, "paired on A");
  EXPECT_TRUE((*stored)[0].lastSeen);
  EXPECT_EQ((*stored)[1].name, "paired on B");
  EXPECT_EQ((*stored)[2].name, "paired on A later");
  // A management command forgetting a device in between is not undone.
  PairingStore(secretsB).remove(key(2));
  a.markSeen(key(3));
  EXPECT_FALSE(a.contains(key(2)));
  EXPECT_EQ(PairingStore::loadDevices(*secretsA, PairingStore::kAccount)->size(), 2u);
}

TEST(PairingStoreFiles, ConcurrentChangesFromTwoStoresOnOneFolderAreAllKept) {
  TempDir dir;
  PairingStore a(std::make_shared<FileSecretStore>(dir.path()));
  PairingStore b(std::make_shared<FileSecretStore>(dir.path()));
  std::thread ta([&] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(a.add(named(static_cast<std::uint8_t>(i), "a")));
  });
  std::thread tb([&] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(b.add(named(static_cast<std::uint8_t>(100 + i), "b")));
  });
  ta.join();
  tb.join();
  FileSecretStore reader(dir.path());
  EXPECT_EQ(PairingStore::loadDevices(reader, PairingStore::kAccount)->size(), 40u);
}

TEST(PairingStoreFiles, AChangeMadeWhileWritesFailIsNotLostByTheNextChange) {
  auto secrets = std::make_shared<MemorySecretStore>();
  PairingStore store(secrets);
  EXPECT_TRUE(store.add(named(1, "one")));
  EXPECT_TRUE(store.add(named(2, "two")));
  secrets->failWrites(Error{kSecretStoreErrorDomain, 28, "disk full"});
  ::testing::internal::CaptureStderr();
  store.remove(key(1));  // out for this run, even unsaved
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(store.contains(key(1)));
  secrets->failWrites(std::nullopt);
  EXPECT_TRUE(store.add(named(3, "three")));
  EXPECT_EQ(decodePairedDevices(*secrets->text(kListItem)),
            (std::vector<PairedDevice>{named(2, "two"), named(3, "three")}));
}

// A device is paired only once the list holding it is stored: what the
// next start reads is what this run admits.
TEST(PairingStoreFiles, APairingThatCannotBeWrittenIsNotMade) {
  auto secrets = std::make_shared<MemorySecretStore>();
  PairingStore store(secrets);
  EXPECT_TRUE(store.add(named(1, "one")));
  secrets->failWrites(Error{kSecretStoreErrorDomain, 28, "disk full"});
  ::testing::internal::CaptureStderr();
  auto added = store.add(named(2, "two"));
  auto renamed = store.add(named(1, "one renamed"));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text, "disk full");
  EXPECT_FALSE(renamed);
  EXPECT_NE(logged.find("paired devices: cannot save the list: disk full"), std::string::npos) << logged;
  EXPECT_FALSE(store.contains(key(2)));
  EXPECT_EQ(store.allDevices(), std::vector<PairedDevice>{named(1, "one")});
  // Nothing of the refused pairings comes back with the next change.
  secrets->failWrites(std::nullopt);
  EXPECT_TRUE(store.add(named(3, "three")));
  EXPECT_EQ(decodePairedDevices(*secrets->text(kListItem)),
            (std::vector<PairedDevice>{named(1, "one"), named(3, "three")}));
}

// Damaged or planted device lists: the store starts empty, keeps what was
// there aside, says so, and the next change writes a private regular file.
TEST(PairingStoreFiles, DamagedListsTable) {
  const std::string good = encodePairedDevices({named(9, "planted")});
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& item)> damage;
    std::string logged;
  } cases[] = {
      {"empty file", [](auto& item) { ASSERT_TRUE(writeFileAtomically(item, {}, 0600)); },
       "the stored list is not a JSON array of paired devices"},
      {"not JSON", [](auto& item) { ASSERT_TRUE(writeFileAtomically(item, toBytes("[{\"fing"), 0600)); },
       "not a JSON array"},
      {"wrong JSON", [](auto& item) { ASSERT_TRUE(writeFileAtomically(item, toBytes("{\"a\":1}"), 0600)); },
       "not a JSON array"},
      {"readable by others", [&](auto& item) { ASSERT_TRUE(writeFileAtomically(item, toBytes(good), 0644)); },
       "is accessible by other users (mode 0644, must be 0600); refusing to use it"},
      {"symbolic link",
       [&](auto& item) {
         ASSERT_TRUE(writeFileAtomically(item.parent_path() / "planted", toBytes(good), 0600));
         std::filesystem::create_symlink(item.parent_path() / "planted", item);
       },
       "is a symbolic link; refusing to use it"},
      {"owned by another user",
       [&](auto& item) {
         ASSERT_TRUE(writeFileAtomically(item, toBytes(good), 0600));
         ASSERT_EQ(::chown(item.c_str(), 65534, 65534), 0);
       },
       "belongs to another user (uid 65534); refusing to use it"},
      {"a folder", [](auto& item) { std::filesystem::create_directory(item); }, "is not a regular file"},
  };
  for (const auto& c : cases) {
    if (std::string(c.what) == "owned by another user" && ::geteuid() != 0) continue;
    TempDir dir;
    const auto item = dir.path() / kListItem;
    c.damage(item);
    auto secrets = std::make_shared<FileSecretStore>(dir.path());
    ::testing::internal::CaptureStderr();
    PairingStore store(secrets);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store.allDevices().empty()) << c.what;
    EXPECT_FALSE(store.contains(key(9))) << c.what;
    EXPECT_NE(logged.find(c.logged), std::string::npos) << c.what << ": " << logged;
    EXPECT_NE(logged.find("kept it as app.corvalin.server.paired-devices.bad"), std::string::npos)
        << c.what << ": " << logged;
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::symlink_status(dir.path() / (std::string(kListItem) + ".bad"))))
        << c.what;
    EXPECT_TRUE(store.add(named(1, "one")));
    struct stat info {};
    ASSERT_EQ(::lstat(item.c_str(), &info), 0) << c.what;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << c.what;
    EXPECT_EQ(PairingStore::loadDevices(*secrets, PairingStore::kAccount), std::vector<PairedDevice>{named(1, "one")})
        << c.what;
    if (std::filesystem::exists(dir.path() / "planted")) {
      EXPECT_EQ(toString(*readWholeFile(dir.path() / "planted")), good) << c.what;
    }
  }
}

TEST(PairingStoreFiles, ASecondDamagedListNeverOverwritesTheFirstKeptOne) {
  TempDir dir;
  const auto item = dir.path() / kListItem;
  auto secrets = std::make_shared<FileSecretStore>(dir.path());
  ASSERT_TRUE(writeFileAtomically(item, toBytes("first damage"), 0600));
  ::testing::internal::CaptureStderr();
  { PairingStore store(secrets); }
  ASSERT_TRUE(writeFileAtomically(item, toBytes("second damage"), 0600));
  PairingStore store(secrets);
  EXPECT_TRUE(store.add(named(1, "one")));
  // Damaged behind the running store's back: found at its next change.
  ASSERT_TRUE(writeFileAtomically(item, toBytes("third damage"), 0600));
  EXPECT_TRUE(store.add(named(2, "two")));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("kept it as app.corvalin.server.paired-devices.bad.3"), std::string::npos) << logged;
  EXPECT_EQ(toString(*readWholeFile(dir.path() / (std::string(kListItem) + ".bad"))), "first damage");
  EXPECT_EQ(toString(*readWholeFile(dir.path() / (std::string(kListItem) + ".bad.2"))), "second damage");
  EXPECT_EQ(toString(*readWholeFile(dir.path() / (std::string(kListItem) + ".bad.3"))), "third damage");
  // The list in memory survived the damage.
  EXPECT_EQ(PairingStore::loadDevices(*secrets, PairingStore::kAccount),
            (std::vector<PairedDevice>{named(1, "one"), named(2, "two")}));
}

}  // namespace
}  // namespace corvalin
