// The host as a person runs it on a terminal and as a service: questions on
// a real pseudo-terminal, signals, a closed console, start-up failures.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "child_process.h"
#include "device/device_connection.h"
#include "security/file_secret_store.h"
#include "security/pairing_invite.h"
#include "security/pairing_proof.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ExecWords;

constexpr auto kWait = 20s;
constexpr const char* kLoopback = "::1";

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A program on the controlling terminal of a fresh pseudo-terminal, as a
// person's shell would run it: what it prints is collected, what the person
// types is written to it.
class TerminalProcess {
 public:
  TerminalProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
    ExecWords words(argv, environment);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execve(words.argv()[0], words.argv(), words.envp());
      _exit(127);
    }
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return;  // EIO once the terminal's last user has gone
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~TerminalProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    reader_.join();
    close(master_);
  }

  void type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }
  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // Waits for `text` in the output from byte `from` on (what came before,
  // an earlier question with the same words, does not count).
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = kWait, std::size_t from = 0) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (output().find(text, from) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = kWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  std::string output_;
  std::thread reader_;
};

class HostServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvalin-service-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::map<std::string, std::string> environment() const {
    return {{"XDG_CONFIG_HOME", (root_ / "host-config").string()},
            {"XDG_STATE_HOME", (root_ / "host-state").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_DATA_DIRS", (root_ / "no-system-data").string()},
            {"XDG_RUNTIME_DIR", root_.string()},
            {"DISPLAY", ""}};
  }

  // The pairing link and port the host printed.
  static std::optional<PairingInvite> inviteIn(const std::string& output, std::uint16_t* port) {
    std::smatch match;
    const std::regex ready(R"(Ready on UDP port (\d+))");
    if (!std::regex_search(output, match, ready)) return std::nullopt;
    *port = static_cast<std::uint16_t>(std::stoi(match[1]));
    const auto links = testing::pairingLinks(output);
    if (links.empty()) return std::nullopt;
    auto invite = parsePairingLink(links.back());
    if (!invite) return std::nullopt;
    return *invite;
  }

  // A device of the test's own that asks to pair with the right proof and
  // holds its connection open.
  std::unique_ptr<device::DeviceConnection> askToPair(const std::string& name, const PairingInvite& invite,
                                                      std::uint16_t port) {
    FileSecretStore secrets(root_ / ("device-" + name));
    auto identity = createIdentity(secrets);
    EXPECT_TRUE(identity.ok());
    auto connection = device::DeviceConnection::open(**identity, kLoopback, port, invite.serverFingerprint,
                                                     std::chrono::steady_clock::now() + 10s);
    if (!connection) return nullptr;
    const Bytes proof = makePairingProof(invite.secret, (*identity)->fingerprint(), invite.serverFingerprint);
    EXPECT_TRUE(
        (*connection)->send(ClientMessage{ClientMessage::Pair{name, proof}}, std::chrono::steady_clock::now() + 5s));
    return std::move(*connection);
  }

  // Waits for a pairing link other than `previous` on the terminal.
  static std::optional<PairingInvite> waitForInvite(const TerminalProcess& terminal, std::uint16_t* port,
                                                    const std::optional<PairingInvite>& previous = std::nullopt) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
      auto invite = inviteIn(terminal.output(), port);
      if (invite && (!previous || invite->secret != previous->secret)) return invite;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::unique_ptr<ChildProcess> deviceCommand(const std::string& name, std::vector<std::string> arguments) {
    std::vector<std::string> argv = {CORVALIN_DEVICE_BINARY, "--host", kLoopback, "--name", name};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (root_ / ("device-" + name)).string()}});
  }

  // The host's log file as written so far.
  std::string logFile() const {
    std::ifstream in(root_ / "host-state" / "corvalin" / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The running host's process id, from its instance lock.
  pid_t hostPid() const {
    pid_t pid = 0;
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (pid == 0 && std::chrono::steady_clock::now() < end) {
      std::ifstream lock(root_ / "corvalin" / "host.lock");
      lock >> pid;
      if (pid == 0) std::this_thread::sleep_for(50ms);
    }
    return pid;
  }

  static bool waitGone(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
      if (kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  fs::path root_;
};

const std::vector<std::string> kHostOnTerminal = {CORVALIN_HOST_BINARY, "--headless", "--port", "0", "--pair"};

TEST_F(HostServiceTest, TypedAheadInputIsDiscardedAndAGoneDeviceIsNeverStored) {
  TerminalProcess host(kHostOnTerminal, environment());
  std::uint16_t port = 0;
  auto invite = waitForInvite(host, &port);
  ASSERT_TRUE(invite) << host.output();

  host.type("Pair\r");  // typed with no question on the screen
  auto leaving = askToPair("Phone", *invite, port);
  ASSERT_TRUE(leaving);
  ASSERT_TRUE(host.waitFor("Type \"Pair\" to confirm")) << host.output();
  // The typed-ahead word did not answer it.
  EXPECT_FALSE(leaving->next(std::chrono::steady_clock::now() + 1s)) << host.output();

  // The device gives up while the question is open: the question goes.
  leaving->close();
  ASSERT_TRUE(host.waitFor("was withdrawn.)")) << host.output();
  EXPECT_TRUE(eventually(
      [&] { return logFile().find("abandoned: the device left before the answer") != std::string::npos; }, kWait))
      << logFile();
  host.type("Pair\r");  // too late: nobody is asked any more

  auto list =
      std::make_unique<ChildProcess>(std::vector<std::string>{CORVALIN_HOST_BINARY, "--list-devices"}, environment());
  ASSERT_EQ(list->waitForExit(kWait), 0) << list->err();
  EXPECT_EQ(list->out(), "No paired devices.\n");

  // The next attempt, by the real device client, is asked about and succeeds.
  // The answer is typed once this question's prompt is out: anything typed
  // earlier is discarded as typed ahead (the first question had the same
  // words, so only output after this point counts).
  const std::size_t before = host.output().size();
  kill(host.pid(), SIGUSR1);
  auto fresh = waitForInvite(host, &port, invite);
  ASSERT_TRUE(fresh) << host.output();
  auto pairing = deviceCommand("Phone", {"pair", linkURL(*fresh)});
  ASSERT_TRUE(host.waitFor("Pair \u201cPhone\u201d with this computer?\r\n", kWait, before)) << host.output();
  ASSERT_TRUE(host.waitFor("Type \"Pair\" to confirm", kWait, before)) << host.output();
  host.type("Pair\r");
  ASSERT_EQ(pairing->waitForExit(kWait), 0) << pairing->err();
  EXPECT_NE(pairing->out().find("Paired with"), std::string::npos);
  kill(host.pid(), SIGTERM);
  EXPECT_EQ(host.waitForExit(), 0);
}

TEST_F(HostServiceTest, CtrlCDuringAQuestionStopsTheHost) {
  TerminalProcess host(kHostOnTerminal, environment());
  std::uint16_t port = 0;
  auto invite = waitForInvite(host, &port);
  ASSERT_TRUE(invite) << host.output();
  auto asking = askToPair("Phone", *invite, port);
  ASSERT_TRUE(asking);
  ASSERT_TRUE(host.waitFor("Type \"Pair\" to confirm")) << host.output();
  host.type("\x03");  // Ctrl-C on the terminal
  EXPECT_EQ(host.waitForExit(5s), 0) << host.output();
  EXPECT_NE(host.output().find("stopping"), std::string::npos);
}

TEST_F(HostServiceTest, HostInTheBackgroundOfItsTerminalIsNeverStoppedToAsk) {
  // A job-control shell puts the host in a background process group.
  std::vector<std::string> argv = {"/bin/sh", "-c", "set -m; \"$0\" \"$@\" & wait $!"};
  argv.insert(argv.end(), kHostOnTerminal.begin(), kHostOnTerminal.end());
  TerminalProcess shell(argv, environment());
  std::uint16_t port = 0;
  auto invite = waitForInvite(shell, &port);
  ASSERT_TRUE(invite) << shell.output();
  auto pairing = deviceCommand("Phone", {"pair", linkURL(*invite)});
  ASSERT_EQ(pairing->waitForExit(kWait), 1);
  EXPECT_NE(pairing->err().find("Pairing was declined on this computer."), std::string::npos) << pairing->err();
  EXPECT_TRUE(shell.waitFor("Answered \"Don't Allow\" (running in the background of its terminal;")) << shell.output();
  EXPECT_EQ(shell.output().find("(--confirm deny)"), std::string::npos);
  const pid_t host = hostPid();
  ASSERT_GT(host, 0);
  kill(host, SIGTERM);
  EXPECT_TRUE(waitGone(host));
}

TEST_F(HostServiceTest, AConsoleWhoseReaderWentAwayNeverKillsTheHost) {
  const std::string command =
      std::string("set -o pipefail; '") + CORVALIN_HOST_BINARY + "' --headless --port 0 --pair 2>&1 | head -1";
  ChildProcess pipeline({"/bin/bash", "-c", command}, environment());
  const pid_t host = hostPid();
  ASSERT_GT(host, 0);
  ASSERT_TRUE(pipeline.waitForOutput([](const std::string& out, const std::string&) { return !out.empty(); }, kWait));
  std::this_thread::sleep_for(500ms);  // head has gone; the pipe has no reader
  kill(host, SIGUSR1);                 // a new code: more lines into the closed pipe
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(kill(host, 0), 0) << "the host died writing to its console";
  kill(host, SIGTERM);
  EXPECT_EQ(pipeline.waitForExit(kWait), 0);  // the host's own status, through pipefail
}

TEST_F(HostServiceTest, FatalStartUpErrorsEndAHeadlessHostWithTheReason) {
  {  // the port is taken
    const int blocker = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    ChildProcess host({CORVALIN_HOST_BINARY, "--headless", "--port", std::to_string(ntohs(address.sin6_port))},
                      environment());
    EXPECT_EQ(host.waitForExit(kWait), 1);
    EXPECT_NE(host.err().find("corvalin-host: Could not listen: "), std::string::npos) << host.err();
    close(blocker);
  }
  {  // the key is readable by others
    ChildProcess first({CORVALIN_HOST_BINARY, "--headless", "--port", "0"}, environment());
    ASSERT_TRUE(first.waitForOutput(
        [](const std::string& out, const std::string&) { return out.find("Ready on UDP port") != std::string::npos; },
        kWait));
    first.signal(SIGTERM);
    ASSERT_EQ(first.waitForExit(kWait), 0);
    for (const auto& entry : fs::directory_iterator(root_ / "host-config" / "corvalin")) {
      fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
    }
    ChildProcess host({CORVALIN_HOST_BINARY, "--headless", "--port", "0"}, environment());
    EXPECT_EQ(host.waitForExit(kWait), 1);
    EXPECT_NE(host.err().find("corvalin-host: Could not create this computer's identity: "), std::string::npos)
        << host.err();
  }
  {  // the config folder cannot exist
    auto env = environment();
    std::ofstream(root_ / "not-a-folder") << "x";
    env["XDG_CONFIG_HOME"] = (root_ / "not-a-folder").string();
    ChildProcess host({CORVALIN_HOST_BINARY, "--headless", "--port", "0"}, env);
    EXPECT_EQ(host.waitForExit(kWait), 1);
    EXPECT_NE(host.err().find("corvalin-host: Could not create this computer's identity: "), std::string::npos)
        << host.err();
  }
}

TEST_F(HostServiceTest, AnUnusableLogFolderIsSaidOnceOnTheConsole) {
  auto env = environment();
  std::ofstream(root_ / "state-file") << "x";
  env["XDG_STATE_HOME"] = (root_ / "state-file").string();
  ChildProcess host({CORVALIN_HOST_BINARY, "--headless", "--port", "0"}, env);
  ASSERT_TRUE(host.waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("Ready on UDP port") != std::string::npos; },
      kWait))
      << host.err();
  const std::string said = "cannot write the log file";
  const auto first = host.err().find(said);
  ASSERT_NE(first, std::string::npos) << host.err();
  EXPECT_EQ(host.err().find(said, first + 1), std::string::npos);
  host.signal(SIGTERM);
  EXPECT_EQ(host.waitForExit(kWait), 0);
}

// A first headless run as the README starts it, on a terminal: the console
// has sentences for people (status, pairing, who came and went); the detail
// (TLS steps, admission, refusals) is in the log file, whose folder the host
// makes private itself without calling it "open to other users".
TEST_F(HostServiceTest, FirstRunConsoleIsForPeopleAndTheDetailGoesToTheLogFile) {
  ASSERT_FALSE(fs::exists(root_ / "host-state"));
  TerminalProcess host(kHostOnTerminal, environment());
  std::uint16_t port = 0;
  auto invite = waitForInvite(host, &port);
  ASSERT_TRUE(invite) << host.output();
  auto pairing = deviceCommand("Phone", {"pair", linkURL(*invite)});
  ASSERT_TRUE(host.waitFor("Type \"Pair\" to confirm")) << host.output();
  host.type("Pair\r");
  ASSERT_EQ(pairing->waitForExit(kWait), 0) << pairing->err();
  auto connection = deviceCommand("Phone", {"connect", "--hold", "20"});
  ASSERT_TRUE(host.waitFor("[Phone connected]")) << host.output();
  // Forgotten while connected: sent away.
  ChildProcess forget({CORVALIN_HOST_BINARY, "--forget", "Phone"}, environment());
  ASSERT_EQ(forget.waitForExit(kWait), 0) << forget.err();
  ASSERT_TRUE(host.waitFor("Phone disconnected.")) << host.output();
  connection->waitForExit(kWait);
  // A stranger knocks: refused, and that is detail.
  auto stranger = deviceCommand("Stranger", {"pair", linkURL(*invite)});
  EXPECT_EQ(stranger->waitForExit(kWait), 1);

  const std::string console = host.output();
  EXPECT_NE(console.find("Status: Ready on UDP port"), std::string::npos) << console;
  EXPECT_NE(console.find("[Phone paired]"), std::string::npos) << console;
  EXPECT_NE(console.find("[Phone connected]"), std::string::npos) << console;
  for (const char* detail : {"Corvalin: ", "TLS handshake", "admitted", "was open to other users", "incoming QUIC"}) {
    EXPECT_EQ(console.find(detail), std::string::npos) << detail << " in:\n" << console;
  }
  EXPECT_TRUE(eventually(
      [&] {
        const std::string log = logFile();
        return log.find("TLS handshake from device") != std::string::npos &&
               log.find("admitted") != std::string::npos && log.find("incoming QUIC") != std::string::npos;
      },
      kWait))
      << logFile();
  EXPECT_EQ(logFile().find("was open to other users"), std::string::npos) << logFile();
  EXPECT_EQ(fs::status(root_ / "host-state" / "corvalin").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(root_ / "host-state" / "corvalin" / "server.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  kill(host.pid(), SIGTERM);
  EXPECT_EQ(host.waitForExit(), 0);
  EXPECT_NE(host.output().find("stopping"), std::string::npos);
}

}  // namespace
}  // namespace corvalin
