// The host and the reference device client talking over real QUIC on
// loopback, each as the separate program a person would run.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "child_process.h"
#include "device/device_connection.h"
#include "device/known_hosts.h"
#include "protocol/protocol_version.h"
#include "security/file_secret_store.h"
#include "security/pairing_invite.h"
#include "security/pairing_proof.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr auto kWait = 20s;
// The default listener serves IPv6 loopback on every build; the tests dial it
// so that they run the host exactly as the README starts it.
constexpr const char* kLoopback = "::1";

class HostDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvalin-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    // One application for the catalog to list.
    fs::create_directories(root_ / "data" / "applications");
    std::ofstream(root_ / "data" / "applications" / "test-editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=true\n";
  }
  void TearDown() override {
    host_.reset();
    fs::remove_all(root_);
  }

  std::map<std::string, std::string> hostEnvironment() const {
    if (!hostHome_.empty()) {
      return {{"HOME", hostHome_.string()},
              {"XDG_CONFIG_HOME", (hostHome_ / "config").string()},
              {"XDG_STATE_HOME", (hostHome_ / "state").string()},
              {"XDG_DATA_HOME", (root_ / "data").string()},
              {"XDG_DATA_DIRS", (root_ / "no-system-data").string()},
              {"XDG_RUNTIME_DIR", (hostHome_ / "runtime").string()},
              {"DISPLAY", ""}};
    }
    return {
        {"XDG_CONFIG_HOME", (root_ / "host-config").string()}, {"XDG_STATE_HOME", (root_ / "host-state").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},          {"XDG_DATA_DIRS", (root_ / "no-system-data").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},     {"DISPLAY", ""}};
  }

  // From now on the host runs as a user other than root, whose folders
  // are in a private home: root writes wherever it likes, so a folder the
  // user cannot write is only one for another user. Run by a user other
  // than root, the host runs as that user.
  void runHostAsAnotherUser() {
    hostHome_ = root_ / "user";
    fs::create_directories(hostHome_ / "runtime");
    fs::permissions(hostHome_, fs::perms::owner_all);
    fs::permissions(hostHome_ / "runtime", fs::perms::owner_all);
    if (::geteuid() != 0) return;
    // The user must reach its home and the test's application folder.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const auto& path : {hostHome_, hostHome_ / "runtime"}) ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    runAs_ = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
              "--clear-groups", "--"};
  }

  // corvalin-host run for a management option, to completion.
  std::unique_ptr<ChildProcess> hostCommand(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), CORVALIN_HOST_BINARY);
    arguments.insert(arguments.begin(), runAs_.begin(), runAs_.end());
    return std::make_unique<ChildProcess>(arguments, hostEnvironment());
  }

  // Starts the host as the README does (default listener); returns its UDP
  // port once it listens.
  std::uint16_t startHost(std::vector<std::string> extra) {
    // --verbose: the tests read the host's detail lines (refusals, pairings).
    std::vector<std::string> argv = runAs_;
    for (const char* word : {CORVALIN_HOST_BINARY, "--headless", "--verbose", "--port", "0"}) argv.push_back(word);
    argv.insert(argv.end(), extra.begin(), extra.end());
    host_ = std::make_unique<ChildProcess>(argv, hostEnvironment());
    std::smatch match;
    const std::regex ready(R"(Ready on UDP port (\d+))");
    EXPECT_TRUE(host_->waitForOutput(
        [&](const std::string& out, const std::string&) { return std::regex_search(out, ready); }, kWait))
        << host_->err();
    const std::string out = host_->out();
    if (!std::regex_search(out, match, ready)) return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
  }

  // The pairing link the host printed last, waiting for one.
  std::string waitForLink(std::size_t nth = 1) { return waitForPairingLink(*host_, nth, kWait); }

  fs::path deviceHome(const std::string& name) const { return root_ / ("device-" + name); }

  // Runs corvalin-device to completion as the device `name`.
  std::unique_ptr<ChildProcess> device(const std::string& name, std::vector<std::string> arguments) {
    std::vector<std::string> argv = {CORVALIN_DEVICE_BINARY, "--host", kLoopback, "--name", name};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", deviceHome(name).string()}});
  }

  int run(ChildProcess& process) { return process.waitForExit(kWait).value_or(-1); }

  // The device's identity and the host it paired with, for protocol-level
  // checks the command line does not offer.
  std::unique_ptr<device::DeviceConnection> openAs(const std::string& name, std::uint16_t port,
                                                   const Fingerprint& pinned) {
    FileSecretStore secrets(deviceHome(name) / "corvalin-device");
    auto identity = loadIdentity(secrets);
    if (!identity) identity = createIdentity(secrets);
    EXPECT_TRUE(identity.ok());
    auto connection =
        device::DeviceConnection::open(**identity, kLoopback, port, pinned, std::chrono::steady_clock::now() + 10s);
    return connection ? std::move(*connection) : nullptr;
  }

  template <class Case>
  std::optional<Case> nextOf(device::DeviceConnection& connection) {
    while (auto received = connection.next(std::chrono::steady_clock::now() + 10s)) {
      if (!received->message) continue;
      if (auto* found = std::get_if<Case>(&received->message->value)) return *found;
    }
    return std::nullopt;
  }

  static constexpr uid_t kNobody = 65534;
  fs::path root_;
  fs::path hostHome_;               // empty: the host's folders are in root_
  std::vector<std::string> runAs_;  // the words that run the host as another user
  std::unique_ptr<ChildProcess> host_;
};

TEST_F(HostDeviceTest, PairThenConnectGetsTheWelcomeAndTheListsInOrder) {
  startHost({"--pair", "--confirm", "allow"});
  const std::string link = waitForLink();
  ASSERT_FALSE(link.empty()) << host_->out();

  auto pairing = device("Phone", {"pair", link});
  ASSERT_EQ(run(*pairing), 0) << pairing->err();
  EXPECT_NE(pairing->out().find("Paired with"), std::string::npos);
  {
    // The address that answered (given with --host, not in the link) is
    // the one tried first from now on.
    FileSecretStore secrets(deviceHome("Phone") / "corvalin-device");
    auto known = device::KnownHosts(secrets).load();
    ASSERT_TRUE(known.ok());
    ASSERT_EQ(known->size(), 1u);
    ASSERT_FALSE(known->front().hosts.empty());
    EXPECT_EQ(known->front().hosts.front(), kLoopback);
  }

  auto connect = device("Phone", {"connect", "--json"});
  ASSERT_EQ(run(*connect), 0) << connect->err();
  std::istringstream lines(connect->out());
  std::vector<std::string> messages;
  for (std::string line; std::getline(lines, line);) messages.push_back(line);
  ASSERT_GE(messages.size(), 3u) << connect->out();
  EXPECT_TRUE(messages[0].starts_with(R"({"welcome":{)")) << messages[0];
  EXPECT_NE(messages[0].find(R"("version":7)"), std::string::npos);
  EXPECT_TRUE(messages[1].starts_with(R"({"displays":{"_0":[)")) << messages[1];
  EXPECT_TRUE(messages[2].starts_with(R"({"apps":{"_0":[)")) << messages[2];

  auto apps = device("Phone", {"apps"});
  ASSERT_EQ(run(*apps), 0) << apps->err();
  EXPECT_NE(apps->out().find("Test Editor\ttest-editor"), std::string::npos) << apps->out();
}

TEST_F(HostDeviceTest, DeclinedPairingIsReportedAndTheConnectionCloses) {
  startHost({"--pair", "--confirm", "deny"});
  auto pairing = device("Phone", {"pair", waitForLink()});
  EXPECT_EQ(run(*pairing), 1);
  EXPECT_NE(pairing->err().find("Pairing was declined on this computer."), std::string::npos) << pairing->err();
  auto connect = device("Phone", {"connect"});
  EXPECT_EQ(run(*connect), 1);  // not paired: refused
}

TEST_F(HostDeviceTest, UnpairedDeviceIsRefusedInTheHandshakeOnceTheCodeIsUsed) {
  startHost({"--pair", "--confirm", "allow"});
  const std::string link = waitForLink();
  auto first = device("Phone", {"pair", link});
  ASSERT_EQ(run(*first), 0) << first->err();
  auto late = device("Tablet", {"pair", link});
  EXPECT_EQ(run(*late), 1);
  EXPECT_NE(host_->err().find(": refused (not paired, no pairing code open)"), std::string::npos) << host_->err();
  // The device says what that means, not which TLS alert it was.
  EXPECT_NE(late->err().find("This computer refused the connection: the pairing code has expired, was used, or was "
                             "closed after three wrong tries. Show a new code on the computer."),
            std::string::npos)
      << late->err();
}

TEST_F(HostDeviceTest, ThreeWrongProofsCloseTheCode) {
  const std::uint16_t port = startHost({"--pair", "--confirm", "allow"});
  auto invite = parsePairingLink(waitForLink());
  ASSERT_TRUE(invite.ok());
  PairingSecret wrong = invite->secret;
  wrong[0] ^= 0xFF;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::string name = "Guess" + std::to_string(attempt);
    auto connection = openAs(name, port, invite->serverFingerprint);
    ASSERT_TRUE(connection);
    FileSecretStore secrets(deviceHome(name) / "corvalin-device");
    auto identity = loadIdentity(secrets);
    ASSERT_TRUE(identity.ok());
    const Bytes proof = makePairingProof(wrong, (*identity)->fingerprint(), invite->serverFingerprint);
    ASSERT_TRUE(
        connection->send(ClientMessage{ClientMessage::Pair{name, proof}}, std::chrono::steady_clock::now() + 5s));
    auto result = nextOf<ServerMessage::PairResult>(*connection);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->accepted);
    EXPECT_EQ(result->reason, "The pairing code didn't match.");
  }
  // The code is closed: even the right proof cannot get through the handshake.
  EXPECT_FALSE(openAs("Honest", port, invite->serverFingerprint));
  EXPECT_NE(host_->out().find("Pairing code closed."), std::string::npos);
  // The owner is told why, and from where; the log has each try.
  EXPECT_TRUE(host_->waitForOutput(
      [](const std::string& out, const std::string&) {
        return out.find("The pairing code was closed after three wrong tries (from [::1]:") != std::string::npos;
      },
      kWait))
      << host_->out();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::regex line("wrong pairing proof from \\S+ at \\[::1\\]:\\d+ \\(" + std::to_string(attempt) + "\\)");
    EXPECT_TRUE(std::regex_search(host_->err(), line)) << host_->err();
  }
}

// A paired device may call itself anything when it connects: the host
// names it as it was approved at pairing, and says what it claims beside.
TEST_F(HostDeviceTest, AConnectedDeviceIsNamedAsItWasPairedWhateverItCallsItself) {
  startHost({"--pair", "--confirm", "allow"});
  auto pairing = device("Tablet", {"pair", waitForLink()});
  ASSERT_EQ(run(*pairing), 0) << pairing->err();

  auto posing = device("Tablet", {"connect", "--name", "Living room TV", "--hold", "20"});
  ASSERT_TRUE(posing->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("Connected to") != std::string::npos; }, kWait))
      << posing->err();
  ASSERT_TRUE(host_->waitForOutput(
      [](const std::string&, const std::string& err) { return err.find("calls itself") != std::string::npos; }, kWait))
      << host_->err();
  const std::string said = host_->out() + host_->err();
  EXPECT_NE(said.find("[Tablet connected]"), std::string::npos) << said;
  EXPECT_NE(said.find("\u201cTablet\u201d calls itself \u201cLiving room TV\u201d"), std::string::npos) << said;
  EXPECT_EQ(said.find("Living room TV connected"), std::string::npos) << said;
  EXPECT_TRUE(std::regex_search(said, std::regex("admitted \\S+ \u201cTablet\u201d"))) << said;

  auto list = hostCommand({"--list-devices"});
  ASSERT_EQ(run(*list), 0) << list->err();
  EXPECT_TRUE(list->out().starts_with("Tablet\t")) << list->out();
  EXPECT_EQ(list->out().find("Living room TV"), std::string::npos) << list->out();
  host_->signal(SIGTERM);
  EXPECT_EQ(host_->waitForExit(kWait), 0);
}

// With its config folder not writable the host cannot keep a pairing: the
// device is refused with the reason instead of being told it paired (and
// then refused after the next start), and the host says so.
TEST_F(HostDeviceTest, APairingThatCannotBeSavedIsRefusedWithTheReason) {
  runHostAsAnotherUser();
  startHost({"--pair", "--confirm", "allow"});
  const std::string link = waitForLink();
  ASSERT_FALSE(link.empty()) << host_->out() << host_->err();
  // The key is made; now the folder is read-only, as after a chmod 500.
  const fs::path folder = hostHome_ / "config" / "corvalin";
  ASSERT_TRUE(fs::exists(folder / "app.corvalin.identity.key"));
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

  auto pairing = device("Tablet", {"pair", link});
  EXPECT_EQ(run(*pairing), 1);
  EXPECT_EQ(pairing->out().find("Paired with"), std::string::npos) << pairing->out();
  EXPECT_NE(pairing->err().find("This computer could not save the pairing: Permission denied."), std::string::npos)
      << pairing->err();
  ASSERT_TRUE(host_->waitForOutput(
      [](const std::string& out, const std::string& err) {
        return (out + err).find("was not paired: this computer could not save the pairing (Permission denied)") !=
               std::string::npos;
      },
      kWait))
      << host_->out() << host_->err();
  const std::string said = host_->out() + host_->err();
  EXPECT_NE(said.find("[Could not pair Tablet] This computer could not save the pairing: Permission denied."),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("[Tablet paired]"), std::string::npos) << said;

  // Not paired now, as after any restart.
  auto connect = device("Tablet", {"connect"});
  EXPECT_EQ(run(*connect), 1);
  auto list = hostCommand({"--list-devices"});
  ASSERT_EQ(run(*list), 0) << list->err();
  EXPECT_EQ(list->out(), "No paired devices.\n");
  fs::permissions(folder, fs::perms::owner_all);
  host_->signal(SIGTERM);
  EXPECT_EQ(host_->waitForExit(kWait), 0);
}

TEST_F(HostDeviceTest, HelloOfAnotherVersionGetsTheVersionGoodbye) {
  const std::uint16_t port = startHost({"--pair", "--confirm", "allow"});
  const std::string link = waitForLink();
  auto pairing = device("Phone", {"pair", link});
  ASSERT_EQ(run(*pairing), 0) << pairing->err();
  auto invite = parsePairingLink(link);
  ASSERT_TRUE(invite.ok());
  auto connection = openAs("Phone", port, invite->serverFingerprint);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->send(ClientMessage{ClientMessage::Hello{"Phone", 6}}, std::chrono::steady_clock::now() + 5s));
  auto goodbye = nextOf<ServerMessage::Goodbye>(*connection);
  ASSERT_TRUE(goodbye);
  EXPECT_EQ(goodbye->reason, "This computer runs a different version of Corvalin. Update both apps.");
  EXPECT_FALSE(connection->next(std::chrono::steady_clock::now() + 5s));  // and the connection ends
  EXPECT_TRUE(connection->endReason());
}

TEST_F(HostDeviceTest, SecondDeviceSendsTheFirstAwayAndSigtermSaysGoodbye) {
  startHost({"--pair", "--confirm", "allow"});
  auto phonePairing = device("Phone", {"pair", waitForLink(1)});
  ASSERT_EQ(run(*phonePairing), 0) << phonePairing->err();
  host_->signal(SIGUSR1);  // a new pairing code
  auto tabletPairing = device("Tablet", {"pair", waitForLink(2)});
  ASSERT_EQ(run(*tabletPairing), 0) << tabletPairing->err();

  auto phone = device("Phone", {"connect", "--hold", "20"});
  ASSERT_TRUE(phone->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("Connected to") != std::string::npos; }, kWait));
  auto tablet = device("Tablet", {"connect", "--hold", "20"});
  EXPECT_EQ(run(*phone), 0);
  EXPECT_NE(phone->out().find("Goodbye: Tablet connected to this computer."), std::string::npos) << phone->out();

  host_->signal(SIGTERM);
  EXPECT_EQ(host_->waitForExit(kWait), 0);
  EXPECT_EQ(run(*tablet), 0);
  EXPECT_NE(tablet->out().find("Goodbye: Disconnected on this computer."), std::string::npos) << tablet->out();
}

}  // namespace
}  // namespace corvalin

namespace corvalin {
namespace {

TEST_F(HostDeviceTest, MessagesAPersonUnderstands) {
  startHost({"--pair", "--confirm", "allow"});
  auto pairing = device("Phone", {"pair", waitForLink()});
  ASSERT_EQ(run(*pairing), 0) << pairing->err();
  EXPECT_NE(host_->err().find("paired "), std::string::npos) << host_->err();

  // No window system here: said, not an empty output.
  auto displays = device("Phone", {"displays"});
  ASSERT_EQ(run(*displays), 0) << displays->err();
  EXPECT_NE(displays->out().find("The computer offers no displays."), std::string::npos) << displays->out();

  auto quit = device("Phone", {"quit", "test-editor"});
  EXPECT_EQ(run(*quit), 1);
  EXPECT_NE(quit->err().find("test-editor is not running"), std::string::npos) << quit->err();
  auto unknown = device("Phone", {"quit", "no.such.app"});
  EXPECT_EQ(run(*unknown), 1);
  EXPECT_NE(unknown->err().find("no.such.app is not an application of this computer"), std::string::npos);

  // An orderly close by the device is logged as a close.
  EXPECT_TRUE(host_->waitForOutput(
      [](const std::string&, const std::string& err) {
        return err.find("connection closed by the device") != std::string::npos;
      },
      kWait))
      << host_->err();
  EXPECT_EQ(host_->err().find("connection failed: closed by the peer (application code 0)"), std::string::npos);
}

TEST_F(HostDeviceTest, PairedDevicesAreListedAndForgottenWithoutEditingFiles) {
  startHost({"--pair", "--confirm", "allow"});
  auto pairing = device("Phone", {"pair", waitForLink()});
  ASSERT_EQ(run(*pairing), 0) << pairing->err();

  // Through the running host.
  auto list = hostCommand({"--list-devices"});
  ASSERT_EQ(run(*list), 0) << list->err();
  EXPECT_NE(list->out().find("Phone\t"), std::string::npos) << list->out();
  EXPECT_NE(list->out().find("\tlast seen never"), std::string::npos) << list->out();

  auto phone = device("Phone", {"connect", "--hold", "20"});
  ASSERT_TRUE(phone->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("Connected to") != std::string::npos; }, kWait));
  auto forget = hostCommand({"--forget", "Phone"});
  ASSERT_EQ(run(*forget), 0) << forget->err();
  EXPECT_NE(forget->out().find("Forgot \u201cPhone\u201d"), std::string::npos) << forget->out();
  EXPECT_EQ(run(*phone), 0);
  EXPECT_NE(phone->out().find("Goodbye: This device was removed on this computer."), std::string::npos) << phone->out();
  auto again = hostCommand({"--forget", "Phone"});
  EXPECT_EQ(run(*again), 1);
  EXPECT_NE(again->err().find("no paired device is named"), std::string::npos) << again->err();

  // A second host of the same user refuses to start.
  auto second = hostCommand({"--headless", "--port", "0"});
  EXPECT_EQ(run(*second), 1);
  EXPECT_NE(second->err().find("another corvalin-host of this user is already running"), std::string::npos)
      << second->err();

  // With no host running, the files are used (under the same lock).
  host_->signal(SIGTERM);
  ASSERT_EQ(host_->waitForExit(kWait), 0);
  auto offline = hostCommand({"--list-devices"});
  ASSERT_EQ(run(*offline), 0) << offline->err();
  EXPECT_EQ(offline->out(), "No paired devices.\n");
  auto reset = hostCommand({"--reset-identity"});
  ASSERT_EQ(run(*reset), 0) << reset->err();
  EXPECT_NE(reset->out().find("This computer has a new identity: "), std::string::npos) << reset->out();

  // The device side: its list of computers, and forgetting one.
  auto hosts = device("Phone", {"hosts"});
  ASSERT_EQ(run(*hosts), 0) << hosts->err();
  EXPECT_NE(hosts->out().find("\t::1"), std::string::npos) << hosts->out();
  const std::string name = hosts->out().substr(0, hosts->out().find('\t'));
  auto forgetHost = device("Phone", {"forget", name});
  ASSERT_EQ(run(*forgetHost), 0) << forgetHost->err();
  auto none = device("Phone", {"hosts"});
  ASSERT_EQ(run(*none), 0);
  EXPECT_NE(none->out().find("Not paired with any computer yet"), std::string::npos) << none->out();
}

TEST_F(HostDeviceTest, TwoDevicesConnectingAtOnceLeaveExactlyOneConnected) {
  startHost({"--pair", "--confirm", "allow"});
  auto phonePairing = device("Phone", {"pair", waitForLink(1)});
  ASSERT_EQ(run(*phonePairing), 0) << phonePairing->err();
  host_->signal(SIGUSR1);
  auto tabletPairing = device("Tablet", {"pair", waitForLink(2)});
  ASSERT_EQ(run(*tabletPairing), 0) << tabletPairing->err();

  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto phone = device("Phone", {"connect", "--hold", "2"});
    auto tablet = device("Tablet", {"connect", "--hold", "2"});
    run(*phone);
    run(*tablet);
    auto sentAway = [](ChildProcess& p) {
      return (p.out() + p.err()).find(" connected to this computer.") != std::string::npos;
    };
    auto stayed = [&](ChildProcess& p) { return !sentAway(p) && p.out().find("Connected to") != std::string::npos; };
    EXPECT_EQ(stayed(*phone) + stayed(*tablet), 1) << phone->out() << phone->err() << tablet->out() << tablet->err();
    if (stayed(*phone)) {
      EXPECT_NE((tablet->out() + tablet->err()).find("Phone connected to this computer."), std::string::npos)
          << tablet->out() << tablet->err();
    }
    if (stayed(*tablet)) {
      EXPECT_NE((phone->out() + phone->err()).find("Tablet connected to this computer."), std::string::npos)
          << phone->out() << phone->err();
    }
  }
}

TEST_F(HostDeviceTest, SighupSaysGoodbyeLikeSigterm) {
  startHost({"--pair", "--confirm", "allow"});
  auto pairing = device("Phone", {"pair", waitForLink()});
  ASSERT_EQ(run(*pairing), 0) << pairing->err();
  auto phone = device("Phone", {"connect", "--hold", "20"});
  ASSERT_TRUE(phone->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("Connected to") != std::string::npos; }, kWait));
  host_->signal(SIGHUP);
  EXPECT_EQ(host_->waitForExit(kWait), 0);
  run(*phone);
  // Heard during the lists or while holding: the goodbye either way.
  EXPECT_NE((phone->out() + phone->err()).find("Disconnected on this computer."), std::string::npos) << phone->out();
}

}  // namespace
}  // namespace corvalin
