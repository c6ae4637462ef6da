// Opening applications as desktops start them: through wrapper launchers
// whose own process never shows a window, and programs that take a while
// before their window appears. The host sees the desktop entries the test
// installs; the window program is corvalin-pattern-window.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "paired_host_fixture.h"

namespace corvalin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostOpenTest : public PairedHostFixture {
 protected:
  HostOpenTest()
      : PairedHostFixture({.tempPrefix = "corvalin-e2e-open", .deviceName = "Tablet", .ownDataHome = true}) {}

  void TearDown() override {
    // Every program the launches started leads its own process group; they
    // are gone before the folder their ready files are in is removed.
    const auto pids = launches();
    for (int pid : pids) ::kill(-pid, SIGTERM);
    waitUntil([&] {
      for (int pid : pids) {
        if (::kill(-pid, 0) == 0) return false;
      }
      return true;
    });
    PairedHostFixture::TearDown();
  }

  // Installs `id` with a launcher script: `body` runs after the script has
  // noted its pid in `launches`; $WINDOW is the window program's command.
  void install(const std::string& id, const std::string& body, const std::string& extraEntryLines = {}) {
    const fs::path script = root_ / (id + ".sh");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo $$ >> " << (root_ / "launches").string() << "\n"
                          << "WINDOW=\"" << CORVALIN_PATTERN_WINDOW_BINARY << " --ready "
                          << (root_ / (id + ".ready")).string() << "\"\n"
                          << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(applicationsFolder() / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << script.string() << "\n"
        << extraEntryLines;
  }

  std::vector<int> launches() const {
    std::vector<int> pids;
    std::ifstream file(root_ / "launches");
    for (int pid; file >> pid;) pids.push_back(pid);
    return pids;
  }

  struct Outcome {
    int status = -1;
    std::string out, err;
    std::chrono::milliseconds took{};
  };
  Outcome open(const std::string& id) {
    const auto start = std::chrono::steady_clock::now();
    auto process = device({"open", id, "--seconds", "1"});
    Outcome outcome;
    outcome.status = process->waitForExit(40s).value_or(-1);
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    outcome.out = process->out();
    outcome.err = process->err();
    return outcome;
  }
};

TEST_F(HostOpenTest, AWindowStartedByAWrapperThatExitsIsStreamed) {
  struct Case {
    const char* id;
    const char* body;
    const char* entryLines;
  };
  // The launcher starts the program in the background and exits at once.
  const Case cases[] = {
      // Recognised as the entry's application by its window class.
      {"org.example.ByClass", "$WINDOW --class Wrapped-by-class &", "StartupWMClass=Wrapped-by-class\n"},
      // Nothing about the window names the entry: only its origin does.
      {"org.example.ByOrigin", "$WINDOW --class Unrelated-name &", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    install(c.id, c.body, c.entryLines);
    const auto before = launches().size();
    auto outcome = open(c.id);
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err << host_->err();
    EXPECT_NE(outcome.out.find(std::string("streamStarted ") + c.id), std::string::npos) << outcome.out;
    EXPECT_EQ(launches().size(), before + 1);
  }
}

TEST_F(HostOpenTest, AProgramWhoseWindowTakesTwoAndAHalfSecondsIsLaunchedOnce) {
  // The launched process itself shows the window, 2.5 s after it started:
  // past the moment the host opens the app again.
  install("org.example.Slow", "sleep 2.5\nexec $WINDOW --class Slow-starter");
  auto outcome = open("org.example.Slow");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err << host_->err();
  EXPECT_NE(outcome.out.find("streamStarted org.example.Slow"), std::string::npos) << outcome.out;
  EXPECT_GE(outcome.took, 2500ms);
  EXPECT_EQ(launches().size(), 1u) << host_->err();
}

}  // namespace
}  // namespace corvalin::testing
