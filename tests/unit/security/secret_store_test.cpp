#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "memory_secret_store.h"
#include "security/file_secret_store.h"
#include "support/paths.h"
#include "temp_dir.h"

namespace corvalin {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(SecretNames, OnlyPlainNamesThatStayInTheFolder) {
  for (const char* name : {"app.corvalin.identity.key", "app.corvalin.server.paired-devices", "a", "A_b-9"}) {
    EXPECT_TRUE(isValidSecretName(name)) << name;
  }
  for (const char* name : {"", ".", "..", "../x", "a/b", "/etc/passwd", "a/../b", ".hidden", "-flag", "a..b", "a b",
                           "a\\b", "é", "a\nb"}) {
    EXPECT_FALSE(isValidSecretName(name)) << name;
  }
  EXPECT_TRUE(isValidSecretName(std::string(128, 'a')));
  EXPECT_FALSE(isValidSecretName(std::string(129, 'a')));
  EXPECT_FALSE(isValidSecretName(std::string_view("a\0b", 3)));
}

TEST(FileSecretStore, WritesPrivateFilesInAPrivateFolderAndReadsThemBack) {
  TempDir dir;
  const fs::path folder = dir.path() / "nested" / "corvalin";
  FileSecretStore store(folder);
  EXPECT_FALSE(store.read("item").value().has_value());
  ASSERT_TRUE(store.write("item", toBytes("first")));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "item"), 0600u);
  EXPECT_EQ(store.read("item").value(), toBytes("first"));

  ASSERT_TRUE(store.write("item", toBytes("second, longer")));
  EXPECT_EQ(store.read("item").value(), toBytes("second, longer"));
  ASSERT_TRUE(store.write("empty", Bytes{}));
  EXPECT_EQ(store.read("empty").value(), Bytes{});
  // Nothing but the items is left behind (no temporary files).
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"empty", "item"}));

  ASSERT_TRUE(store.remove("item"));
  EXPECT_FALSE(store.read("item").value().has_value());
  EXPECT_TRUE(store.remove("item"));  // already gone: no error
}

TEST(FileSecretStore, ReplacesAtomicallySoAReaderNeverSeesAMix) {
  TempDir dir;
  FileSecretStore store(dir.path());
  const Bytes a(256 * 1024, 'a');
  const Bytes b(256 * 1024, 'b');
  ASSERT_TRUE(store.write("item", a));
  std::atomic<bool> done = false;
  std::atomic<int> mixed = 0;
  std::thread reader([&] {
    for (int i = 0; i < 2000 && !done; ++i) {
      auto got = store.read("item");
      if (!got || !got->has_value() || (**got != a && **got != b)) ++mixed;
    }
  });
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(store.write("item", i % 2 ? a : b));
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
}

TEST(FileSecretStore, RefusesFilesOthersCouldReadOrWriteOrThatAreNotPlainFiles) {
  TempDir dir;
  FileSecretStore store(dir.path());
  ASSERT_TRUE(store.write("key", toBytes("secret")));
  const fs::path file = dir.path() / "key";
  for (mode_t mode : {0640, 0604, 0620, 0666, 0700 | 0044}) {
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    auto read = store.read("key");
    ASSERT_FALSE(read) << std::oct << mode;
    EXPECT_NE(read.error().text.find("refusing to use it"), std::string::npos) << read.error().text;
    EXPECT_NE(read.error().text.find(file.string()), std::string::npos) << read.error().text;
  }
  ASSERT_EQ(::chmod(file.c_str(), 0400), 0);  // stricter than 0600 is fine
  EXPECT_EQ(store.read("key").value(), toBytes("secret"));

  fs::create_symlink(file, dir.path() / "link");
  auto viaLink = store.read("link");
  ASSERT_FALSE(viaLink);
  EXPECT_NE(viaLink.error().text.find("symbolic link"), std::string::npos);

  fs::create_directory(dir.path() / "folder");
  EXPECT_FALSE(store.read("folder"));
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(store.read("fifo"));  // and does not hang
}

TEST(FileSecretStore, RefusesAFileOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  FileSecretStore store(dir.path());
  ASSERT_TRUE(store.write("key", toBytes("secret")));
  ASSERT_EQ(::chown((dir.path() / "key").c_str(), 65534, 65534), 0);
  auto read = store.read("key");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().text.find("belongs to another user (uid 65534)"), std::string::npos) << read.error().text;
}

TEST(FileSecretStore, RejectsNamesThatCouldLeaveTheFolder) {
  TempDir dir;
  const fs::path folder = dir.path() / "store";
  FileSecretStore store(folder);
  std::ofstream(dir.path() / "outside") << "x";
  for (const char* name : {"../outside", "..", "a/b", "/tmp/x", ""}) {
    EXPECT_FALSE(store.read(name)) << name;
    EXPECT_FALSE(store.write(name, toBytes("y"))) << name;
    EXPECT_FALSE(store.remove(name)) << name;
    EXPECT_FALSE(store.keepAside(name)) << name;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "outside"));
}

TEST(FileSecretStore, KeepsAnUnusableItemAsideInsteadOfLosingIt) {
  TempDir dir;
  FileSecretStore store(dir.path());
  ASSERT_TRUE(store.write("list", toBytes("broken")));
  ASSERT_TRUE(store.keepAside("list"));
  EXPECT_FALSE(store.read("list").value().has_value());
  EXPECT_EQ(store.read("list.bad").value(), toBytes("broken"));
  EXPECT_TRUE(store.keepAside("list"));  // nothing there: no error
}

TEST(FileSecretStore, KeptAsideItemsAreNumberedAndTheNameUsedIsReturned) {
  TempDir dir;
  FileSecretStore store(dir.path());
  for (const char* expected : {"list.bad", "list.bad.2", "list.bad.3"}) {
    ASSERT_TRUE(store.write("list", toBytes(expected)));
    auto kept = store.keepAside("list");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, expected);
  }
  EXPECT_EQ(store.read("list.bad").value(), toBytes("list.bad"));
  EXPECT_EQ(store.read("list.bad.3").value(), toBytes("list.bad.3"));
  EXPECT_EQ(store.keepAside("list").value(), "");  // nothing there
}

TEST(FileSecretStore, AFolderOpenToOthersIsRepairedWithALogLineAndAForeignOneRefused) {
  TempDir dir;
  const fs::path folder = dir.path() / "corvalin";
  FileSecretStore store(folder);
  ASSERT_TRUE(store.write("key", toBytes("secret")));
  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  ::testing::internal::CaptureStderr();
  auto read = store.read("key");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read);
  EXPECT_EQ(logged,
            "Corvalin: config folder " + folder.string() + " was open to other users (mode 0775); set it to 0700\n");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  auto refused = store.read("key");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, folder.string() + " belongs to another user (uid 65534); refusing to use it");
  EXPECT_FALSE(store.write("key", toBytes("other")));
}

TEST(FileSecretStore, AnItemLockKeepsOtherHoldersWaiting) {
  TempDir dir;
  FileSecretStore first(dir.path()), second(dir.path());
  auto held = first.lockItem("list");
  ASSERT_TRUE(held) << held.error().text;
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    auto lock = second.lockItem("list");
    acquired = lock.ok();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired.load());
  held->reset();
  other.join();
  EXPECT_TRUE(acquired.load());
  struct stat info {};
  ASSERT_EQ(::lstat((dir.path() / "list.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileSecretStore, DefaultsToTheConfigFolder) {
  EXPECT_EQ(FileSecretStore::inConfigDirectory().folder(), configDirectory());
}

}  // namespace
}  // namespace corvalin
