#include "support/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace corvalin {
namespace {

namespace fs = std::filesystem;

// One process-wide log folder: the log works its path out once per process.
class LogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!root_.empty()) return;  // the log keeps the folder of its first line (--gtest_repeat)
    char pattern[] = "/tmp/corvalin-log-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("XDG_STATE_HOME", root_.c_str(), 1);
  }
  static fs::path file() { return root_ / "corvalin" / "server.log"; }
  static std::vector<std::string> lines() {
    flushLog();
    std::ifstream in(file());
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  static std::string captureConsole(const std::string& message) {
    ::testing::internal::CaptureStderr();
    log(message);
    return ::testing::internal::GetCapturedStderr();
  }
  static fs::path root_;
};
fs::path LogTest::root_;

const std::regex kLine(R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z) (.*))");

TEST_F(LogTest, ConsoleAndFileLinesHaveTheirExactForm) {
  fs::remove(file());
  EXPECT_EQ(captureConsole("listener ready on port 52400"), "Corvalin: listener ready on port 52400\n");
  auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(all[0], match, kLine)) << all[0];
  EXPECT_EQ(match[2], "listener ready on port 52400");
}

TEST_F(LogTest, PercentSignsArePrintedLiterallyAndEmptyMessagesKeepTheirSpace) {
  fs::remove(file());
  EXPECT_EQ(captureConsole("100% done %@ %s %n"), "Corvalin: 100% done %@ %s %n\n");
  log("");
  auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].ends_with(" 100% done %@ %s %n"));
  EXPECT_TRUE(std::regex_match(all[1], std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z )")));
}

TEST_F(LogTest, LinesKeepCallOrderAndTheTimeOfTheCall) {
  fs::remove(file());
  const auto before = std::chrono::system_clock::now();
  for (int i = 0; i < 200; ++i) log("line " + std::to_string(i));
  auto all = lines();
  ASSERT_EQ(all.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(all[i].ends_with(" line " + std::to_string(i))) << all[i];
  // Stamps are the calls' times: within the second range of the calls.
  const auto after = std::chrono::system_clock::now();
  const std::string first = all.front().substr(0, 20), last = all.back().substr(0, 20);
  EXPECT_GE(first, iso8601Timestamp(before));
  EXPECT_LE(last, iso8601Timestamp(after));
}

TEST_F(LogTest, DeletedFileComesBackWithOnlyTheNextLine) {
  log("before delete");
  flushLog();
  fs::remove(file());
  log("after delete");
  auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].ends_with(" after delete"));
}

// The console line comes at once; the file's trouble is said once, from
// the log queue, after it.
std::string consoleUntilWritten(const std::string& message) {
  ::testing::internal::CaptureStderr();
  log(message);
  flushLog();
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(LogTest, ReadOnlyFolderSwallowsTheFailureAndLeavesTheFileAlone) {
  if (geteuid() == 0) {
    // root ignores permission bits; make the file itself unwritable instead
    // by replacing it with a folder.
    fs::remove(file());
    fs::create_directory(file());
    const std::string console = consoleUntilWritten("cannot be written");
    EXPECT_EQ(console, "Corvalin: cannot be written\nCorvalin: cannot write the log file " + file().string() +
                           ": Is a directory; log lines go to the console only\n");
    EXPECT_TRUE(fs::is_directory(file()));
    // Said once, not once per line.
    EXPECT_EQ(consoleUntilWritten("still not"), "Corvalin: still not\n");
    fs::remove(file());
    return;
  }
  fs::remove(file());
  chmod(file().parent_path().c_str(), 0500);
  const std::string console = consoleUntilWritten("cannot be written");
  EXPECT_EQ(console, "Corvalin: cannot be written\nCorvalin: cannot write the log file " + file().string() +
                         ": Permission denied; log lines go to the console only\n");
  EXPECT_FALSE(fs::exists(file()));
  chmod(file().parent_path().c_str(), 0700);
}

TEST_F(LogTest, ALineBreakFromADeviceCannotForgeALine) {
  fs::remove(file());
  const std::string name = "Phone\n2026-01-01T00:00:00Z TLS handshake from device 3FA2-09BC-77D1: accepted\x1B[2J";
  EXPECT_EQ(captureConsole("paired " + name),
            "Corvalin: paired Phone\\n2026-01-01T00:00:00Z TLS handshake from device 3FA2-09BC-77D1: "
            "accepted\\x1B[2J\n");
  auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(
      all[0].ends_with(" paired Phone\\n2026-01-01T00:00:00Z TLS handshake from device 3FA2-09BC-77D1: "
                       "accepted\\x1B[2J"))
      << all[0];
}

TEST_F(LogTest, TheFileAndItsFolderArePrivate) {
  log("private");
  flushLog();
  struct stat info {};
  ASSERT_EQ(stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A headless console is for people: with console lines off, log() lines go
// to the file only, while notice() lines reach both, in plain form.
TEST_F(LogTest, ConsoleOffKeepsDetailInTheFileAndNoticesReachBoth) {
  fs::remove(file());
  setLogToConsole(false);
  const std::string detail = captureConsole("TLS handshake from device 1234: accepted");
  ::testing::internal::CaptureStderr();
  notice("no screen capture: nothing can be streamed");
  const std::string said = ::testing::internal::GetCapturedStderr();
  setLogToConsole(true);
  EXPECT_EQ(detail, "");
  EXPECT_EQ(said, "corvalin-host: no screen capture: nothing can be streamed\n");
  auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].find(" TLS handshake from device 1234: accepted"), std::string::npos) << all[0];
  EXPECT_NE(all[1].find(" no screen capture: nothing can be streamed"), std::string::npos) << all[1];
}

TEST(LogTimestamp, IsUtcWithWholeSecondsAndZ) {
  using namespace std::chrono;
  const auto time = sys_days{year{2024} / 5 / 1} + hours{9} + minutes{30} + milliseconds{999};
  EXPECT_EQ(iso8601Timestamp(time_point_cast<system_clock::duration>(time)), "2024-05-01T09:30:00Z");
}

}  // namespace
}  // namespace corvalin
