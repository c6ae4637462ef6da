#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/atomic_file.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody

class StoredFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvalin-stored-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }
  void make(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  static std::string contents(const fs::path& path) {
    auto bytes = readWholeFile(path);
    return bytes ? toString(*bytes) : "<" + bytes.error().text + ">";
  }
  fs::path root_;
};

// Damaged and planted files: which are used, and what the refusal says.
TEST_F(StoredFilesTest, PrivateFilesAreReadOnlyWhenNobodyElseCouldHaveWrittenThem) {
  const fs::path file = root_ / "item";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    mode_t forbidden;
    bool used;
    std::string refusal;  // part of the error text
  } cases[] = {
      {"private file", [&] { make(file, "data", 0600); }, 077, true, ""},
      {"secret readable by group", [&] { make(file, "data", 0640); }, 077, false,
       "is accessible by other users (mode 0640, must be 0600); refusing to use it"},
      {"secret readable by others", [&] { make(file, "data", 0604); }, 077, false, "(mode 0604, must be 0600)"},
      {"settings readable by others", [&] { make(file, "data", 0644); }, 022, true, ""},
      {"settings writable by group", [&] { make(file, "data", 0664); }, 022, false,
       "is writable by other users (mode 0664); refusing to use it"},
      {"settings writable by others", [&] { make(file, "data", 0646); }, 022, false, "writable by other users"},
      {"symbolic link to a private file",
       [&] {
         make(root_ / "target", "planted", 0600);
         fs::create_symlink(root_ / "target", file);
       },
       077, false, "is a symbolic link; refusing to use it"},
      {"dangling symbolic link", [&] { fs::create_symlink(root_ / "nowhere", file); }, 077, false,
       "is a symbolic link"},
      {"folder in its place", [&] { fs::create_directory(file); }, 077, false, "is not a regular file"},
      {"FIFO in its place (must not hang)", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, 077, false,
       "is not a regular file"},
  };
  for (const auto& c : cases) {
    fs::remove_all(file);
    fs::remove_all(root_ / "target");
    c.prepare();
    auto read = readPrivateFile(file, c.forbidden);
    if (c.used) {
      ASSERT_TRUE(read) << c.what << ": " << read.error().text;
      ASSERT_TRUE(read->has_value()) << c.what;
      EXPECT_EQ(toString(**read), "data") << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_NE(read.error().text.find(c.refusal), std::string::npos) << c.what << ": " << read.error().text;
      EXPECT_EQ(read.error().text.find(file.string()), 0u) << c.what << ": the error names the file";
    }
  }
  fs::remove_all(file);
  auto missing = readPrivateFile(file, 077);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(StoredFilesTest, AFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const fs::path file = root_ / "item";
  make(file, "data", 0600);
  ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
  auto read = readPrivateFile(file, 077);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, file.string() + " belongs to another user (uid 65534); refusing to use it");
}

TEST_F(StoredFilesTest, KeptAsideCopiesAreNumberedAndNeverReplaced) {
  const fs::path file = root_ / "list";
  for (const char* generation : {"first", "second", "third"}) {
    make(file, generation, 0600);
    auto kept = keepFileAside(file);
    ASSERT_TRUE(kept) << kept.error().text;
    ASSERT_TRUE(kept->has_value());
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(contents(root_ / "list.bad"), "first");
  EXPECT_EQ(contents(root_ / "list.bad.2"), "second");
  EXPECT_EQ(contents(root_ / "list.bad.3"), "third");

  // A planted link is moved as the link, its target left alone.
  make(root_ / "target", "elsewhere", 0600);
  fs::create_symlink(root_ / "target", file);
  auto kept = keepFileAside(file);
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ(**kept, root_ / "list.bad.4");
  EXPECT_TRUE(fs::is_symlink(root_ / "list.bad.4"));
  EXPECT_EQ(contents(root_ / "target"), "elsewhere");

  auto nothing = keepFileAside(root_ / "absent");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());
}

TEST_F(StoredFilesTest, PrivateFoldersAreMade0700WhateverTheUmask) {
  const mode_t old = ::umask(0);
  const fs::path folder = root_ / "state" / "corvalin";
  auto made = ensurePrivateDirectory(folder);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_TRUE(made->created);
  EXPECT_FALSE(made->repairedFrom);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(root_ / "state"), 0700u);  // missing parents too

  auto again = ensurePrivateDirectory(folder);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_FALSE(again->repairedFrom);
}

TEST_F(StoredFilesTest, AnOpenFolderIsRepairedAndAForeignOneRefused) {
  const fs::path folder = root_ / "config";
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  auto checked = checkPrivateDirectory(folder);
  ASSERT_TRUE(checked) << checked.error().text;
  ASSERT_TRUE(checked->repairedFrom);
  EXPECT_EQ(*checked->repairedFrom, 0775u);
  EXPECT_EQ(modeOf(folder), 0700u);

  auto absent = checkPrivateDirectory(root_ / "absent");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(fs::exists(root_ / "absent"));  // checking makes nothing

  make(root_ / "plain", "x", 0600);
  auto notFolder = ensurePrivateDirectory(root_ / "plain");
  ASSERT_FALSE(notFolder);
  EXPECT_NE(notFolder.error().text.find("is not a folder; refusing to use it"), std::string::npos);

  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    auto foreign = checkPrivateDirectory(folder);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text, folder.string() + " belongs to another user (uid 65534); refusing to use it");
  }
}

}  // namespace
}  // namespace corvalin
