#include "support/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvalin {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvalin-logfile-XXXXXX";
    root_ = mkdtemp(pattern);
    folder_ = root_ / "state" / "corvalin";
  }
  void TearDown() override { fs::remove_all(root_); }
  LogFile make(std::uint64_t maxBytes) {
    return LogFile([this] { return folder_; }, maxBytes,
                   [this](std::string_view problem) { problems_.emplace_back(problem); });
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  fs::path root_, folder_;
  std::vector<std::string> problems_;
};

TEST_F(LogFileTest, FolderAndFileArePrivateWhateverTheUmask) {
  const mode_t old = ::umask(0);
  auto file = make(LogFile::kDefaultMaxBytes);
  file.append("first\n");
  ::umask(old);
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(modeOf(folder_ / "server.log"), 0600u);
  EXPECT_EQ(read(folder_ / "server.log"), "first\n");
  EXPECT_TRUE(problems_.empty());
}

TEST_F(LogFileTest, AnOpenFolderAndAnOldWorldReadableFileAreMadePrivate) {
  fs::create_directories(folder_);
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  std::ofstream(folder_ / "server.log") << "old\n";
  ASSERT_EQ(::chmod((folder_ / "server.log").c_str(), 0644), 0);
  auto file = make(LogFile::kDefaultMaxBytes);
  file.append("new\n");
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(modeOf(folder_ / "server.log"), 0600u);
  EXPECT_EQ(read(folder_ / "server.log"), "old\nnew\n");
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_EQ(problems_[0], "log folder " + folder_.string() + " was open to other users (mode 0755); set it to 0700");
}

TEST_F(LogFileTest, APlantedSymbolicLinkIsNeverFollowedAndSaidOnce) {
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms::owner_all);
  std::ofstream(root_ / "victim") << "precious\n";
  fs::create_symlink(root_ / "victim", folder_ / "server.log");
  auto file = make(LogFile::kDefaultMaxBytes);
  file.append("one\n");
  file.append("two\n");
  EXPECT_EQ(read(root_ / "victim"), "precious\n");
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_EQ(problems_[0], "cannot write the log file " + (folder_ / "server.log").string() +
                              ": it is a symbolic link; log lines go to the console only");

  // Once the link is gone lines are written again, and the trouble, should
  // it come back, is said again.
  fs::remove(folder_ / "server.log");
  file.append("three\n");
  EXPECT_EQ(read(folder_ / "server.log"), "three\n");
  fs::remove(folder_ / "server.log");
  fs::create_symlink(root_ / "victim", folder_ / "server.log");
  file.append("four\n");
  EXPECT_EQ(problems_.size(), 2u);
  EXPECT_EQ(read(root_ / "victim"), "precious\n");
}

TEST_F(LogFileTest, AtItsLimitTheFileBecomesTheOlderGenerationAndANewOneStarts) {
  auto file = make(100);
  const std::string line(30, 'a');
  for (int i = 0; i < 3; ++i) file.append(line + std::to_string(i) + "\n");  // 3 × 32 = 96 bytes
  EXPECT_FALSE(fs::exists(folder_ / "server.log.1"));
  file.append("b3\n");  // 99 bytes: still fits
  EXPECT_FALSE(fs::exists(folder_ / "server.log.1"));
  file.append("c4\n");  // 102 bytes: over the limit
  EXPECT_EQ(fs::file_size(folder_ / "server.log.1"), 99u);
  EXPECT_EQ(read(folder_ / "server.log"), "c4\n");
  EXPECT_EQ(modeOf(folder_ / "server.log"), 0600u);

  // Only one older generation: the next turn replaces it.
  for (int i = 0; i < 40; ++i) file.append("d" + std::to_string(i) + "\n");
  EXPECT_LE(fs::file_size(folder_ / "server.log"), 100u);
  EXPECT_LE(fs::file_size(folder_ / "server.log.1"), 100u);
  EXPECT_FALSE(fs::exists(folder_ / "server.log.2"));
  EXPECT_EQ(read(folder_ / "server.log").substr(0, 1), "d");
  EXPECT_TRUE(problems_.empty());

  // A single line longer than the limit is still written, to a fresh file.
  const std::string huge(500, 'h');
  file.append(huge + "\n");
  EXPECT_EQ(read(folder_ / "server.log"), huge + "\n");
}

TEST_F(LogFileTest, AnUnusableFolderIsSaidOnceAndLinesAreDropped) {
  std::ofstream(root_ / "state") << "a file where the folder should be\n";
  auto file = make(LogFile::kDefaultMaxBytes);
  file.append("one\n");
  file.append("two\n");
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_NE(problems_[0].find("cannot use the log folder: "), std::string::npos) << problems_[0];
  EXPECT_NE(problems_[0].find("log lines go to the console only"), std::string::npos) << problems_[0];

  // Once the folder can be made, lines are written again.
  fs::remove(root_ / "state");
  file.append("three\n");
  EXPECT_EQ(read(folder_ / "server.log"), "three\n");
  EXPECT_EQ(modeOf(folder_), 0700u);
}

}  // namespace
}  // namespace corvalin
