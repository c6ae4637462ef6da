#include "device_commands.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "device/device_connection.h"
#include "device/device_files.h"
#include "device/host_dialer.h"
#include "device/known_hosts.h"
#include "protocol/protocol_version.h"
#include "security/pairing_invite.h"
#include "security/pairing_proof.h"
#include "session/host_name.h"
#include "session/text_prefix.h"
#include "stream_command.h"
#include "support/log.h"

namespace corvalin::device {

namespace {

using Clock = std::chrono::steady_clock;

// A pairing code lives two minutes and the person may answer the question at
// any moment of it: wait for the result at least that long, with a margin.
// The connection stays alive while the computer's user decides.
constexpr auto kKeepAliveInterval = std::chrono::seconds(10);

// Text from the computer (names, reasons), made safe for the terminal.
std::string shown(const std::string& text) {
  return withoutControlCharacters(text);
}

// What every command shares: where to print, how long to wait, who we are.
struct Context {
  const DeviceOptions& options;
  std::FILE* out;
  std::FILE* err;
  DeviceIdentityPtr identity;
  Clock::time_point deadline;

  void say(const std::string& text) const {
    if (options.json) return;
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
  }
  void complain(const std::string& text) const { std::fprintf(err, "corvalin-device: %s\n", text.c_str()); }

  std::string deviceName() const {
    if (options.name) return *options.name;
    return "corvalin-device on " + localHostName().value_or("this computer");
  }

  // The next message, printed raw with --json; nothing when the connection
  // ended or time ran out.
  std::optional<ServerMessage> next(DeviceConnection& connection) const {
    for (;;) {
      auto received = connection.next(deadline);
      if (!received) return std::nullopt;
      if (options.json) {
        std::fwrite(received->json.data(), 1, received->json.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
      }
      if (received->message) return *received->message;
      // A message this client does not know: shown with --json, else skipped.
    }
  }

  std::string ended(DeviceConnection& connection, const char* waitingFor) const {
    auto reason = connection.endReason();
    return reason ? "connection ended before " + std::string(waitingFor) + ": " + *reason
                  : std::string(waitingFor) + " did not arrive in time";
  }
};

Result<std::unique_ptr<DeviceConnection>> dial(const Context& context, const std::vector<std::string>& hosts,
                                               std::uint16_t port, const Fingerprint& pinned,
                                               std::string* answered = nullptr) {
  return dialHost(*context.identity, context.options.host, hosts, port, context.options.port, pinned, context.deadline,
                  answered);
}

int pair(const Context& context, SecretStore& secrets) {
  auto invite = parsePairingLink(context.options.arguments.at(0));
  if (!invite) {
    context.complain("not a pairing link: " + invite.error().text);
    return 1;
  }
  std::string answered;
  auto connection = dial(context, invite->hosts, invite->port, invite->serverFingerprint, &answered);
  if (!connection) {
    context.complain(explainConnectFailure(connection.error().text, true));
    return 1;
  }
  const Bytes proof = makePairingProof(invite->secret, context.identity->fingerprint(), invite->serverFingerprint);
  if (auto sent =
          (*connection)->send(ClientMessage{ClientMessage::Pair{context.deviceName(), proof}}, context.deadline);
      !sent) {
    context.complain("could not send the pairing request: " + sent.error().text);
    return 1;
  }
  context.say("Waiting for the computer's user to confirm the pairing…");
  Context waiting = context;
  const auto patience = Clock::now() + pairingPatience(context.options);
  for (;;) {
    waiting.deadline = std::min(patience, Clock::now() + kKeepAliveInterval);
    auto message = waiting.next(**connection);
    if (!message) {
      if (!(*connection)->endReason() && Clock::now() < patience) {
        (void)(*connection)->send(ClientMessage{ClientMessage::Ping{}}, Clock::now() + kKeepAliveInterval);
        continue;
      }
      context.complain(context.ended(**connection, "the pairing result"));
      return 1;
    }
    if (auto* goodbye = std::get_if<ServerMessage::Goodbye>(&message->value)) {
      context.complain("the computer said goodbye: " + shown(goodbye->reason));
      return 1;
    }
    auto* result = std::get_if<ServerMessage::PairResult>(&message->value);
    if (!result) continue;
    if (!result->accepted) {
      context.complain("pairing refused: " + shown(result->reason.value_or("no reason given")));
      return 1;
    }
    KnownHosts known(secrets);
    const KnownHost host = pairedHost(*invite, answered, context.options.port);
    if (auto saved = known.remember(host); !saved) {
      context.complain("paired, but could not remember the computer: " + saved.error().text);
      return 1;
    }
    context.say("Paired with " + shown(invite->serverName) + " (" + shortFingerprint(invite->serverFingerprint) + ")");
    return 0;
  }
}

// Hello, then wait for the welcome. Nothing when refused (already reported).
std::unique_ptr<DeviceConnection> connectPaired(const Context& context, SecretStore& secrets) {
  auto known = KnownHosts(secrets).load();
  if (!known) {
    context.complain(known.error().text);
    return nullptr;
  }
  auto host = KnownHosts::choose(*known, context.options.server);
  if (!host) {
    context.complain(context.options.server ? "no paired computer named " + *context.options.server
                                            : "not paired with any computer yet: run pair LINK first");
    return nullptr;
  }
  auto connection = dial(context, host->hosts, host->port, host->fingerprint);
  if (!connection) {
    context.complain(explainConnectFailure(connection.error().text, false));
    return nullptr;
  }
  if (auto sent =
          (*connection)
              ->send(ClientMessage{ClientMessage::Hello{context.deviceName(), kProtocolVersion}}, context.deadline);
      !sent) {
    context.complain("could not say hello: " + sent.error().text);
    return nullptr;
  }
  for (;;) {
    auto message = context.next(**connection);
    if (!message) {
      context.complain(context.ended(**connection, "the welcome"));
      return nullptr;
    }
    if (auto* goodbye = std::get_if<ServerMessage::Goodbye>(&message->value)) {
      context.complain("the computer said goodbye: " + shown(goodbye->reason));
      return nullptr;
    }
    if (auto* welcome = std::get_if<ServerMessage::Welcome>(&message->value)) {
      context.say("Connected to " + shown(welcome->serverName) + " (protocol " + std::to_string(welcome->version) +
                  ")");
      return std::move(*connection);
    }
  }
}

bool writeIcon(const std::string& folder, const AppInfo& app) {
  // Bundle identifiers come from the computer: keep them from naming paths.
  if (app.bundleID.empty() || app.bundleID.find('/') != std::string::npos || app.bundleID == "." ||
      app.bundleID == "..") {
    return false;
  }
  std::ofstream file(std::filesystem::path(folder) / (app.bundleID + ".png"), std::ios::binary);
  file.write(reinterpret_cast<const char*>(app.icon->data()), static_cast<std::streamsize>(app.icon->size()));
  return static_cast<bool>(file);
}

// After the welcome: the display list, then the application list (kept in
// `received` when asked for).
int lists(const Context& context, DeviceConnection& connection, bool showDisplays, bool showApps,
          std::vector<AppInfo>* received = nullptr) {
  bool displaysSeen = false;
  while (true) {
    auto message = context.next(connection);
    if (!message) {
      context.complain(context.ended(connection, displaysSeen ? "the application list" : "the display list"));
      return 1;
    }
    if (auto* goodbye = std::get_if<ServerMessage::Goodbye>(&message->value)) {
      context.complain("the computer said goodbye: " + shown(goodbye->reason));
      return 1;
    }
    if (auto* displays = std::get_if<ServerMessage::Displays>(&message->value)) {
      displaysSeen = true;
      if (showDisplays) {
        if (displays->displays.empty()) context.say("The computer offers no displays.");
        for (const auto& d : displays->displays) {
          context.say(std::to_string(d.id) + "\t" + shown(d.name) + "\t" + std::to_string(d.width) + "x" +
                      std::to_string(d.height));
        }
      }
      continue;
    }
    if (auto* apps = std::get_if<ServerMessage::Apps>(&message->value)) {
      if (received) *received = apps->apps;
      if (showApps) {
        if (context.options.iconsDir) std::filesystem::create_directories(*context.options.iconsDir);
        if (apps->apps.empty()) context.say("The computer offers no applications.");
        for (const auto& app : apps->apps) {
          context.say(shown(app.name) + "\t" + shown(app.bundleID) + (app.isRunning ? "\trunning" : ""));
          if (context.options.iconsDir && app.icon && !writeIcon(*context.options.iconsDir, app)) {
            context.complain("could not write the icon of " + shown(app.bundleID));
          }
        }
      }
      return 0;
    }
  }
}

// Stays connected for --hold, showing each message, until the host ends it.
void hold(Context& context, DeviceConnection& connection) {
  context.deadline = Clock::now() + context.options.hold;
  while (auto message = context.next(connection)) {
    if (auto* goodbye = std::get_if<ServerMessage::Goodbye>(&message->value)) {
      context.say("Goodbye: " + shown(goodbye->reason));
    } else if (auto* running = std::get_if<ServerMessage::Running>(&message->value)) {
      std::string list;
      for (const auto& id : running->bundleIDs) list += (list.empty() ? "" : ", ") + shown(id);
      context.say("Running: " + (list.empty() ? std::string("no applications") : list));
    }
  }
}

int listHosts(const Context& context, SecretStore& secrets) {
  auto known = KnownHosts(secrets).load();
  if (!known) {
    context.complain(known.error().text);
    return 1;
  }
  if (known->empty()) context.say("Not paired with any computer yet: run pair LINK first.");
  for (const auto& host : *known) {
    std::string addresses;
    for (const auto& address : host.hosts) addresses += (addresses.empty() ? "" : ",") + address;
    context.say(shown(host.name) + "\t" + shortFingerprint(host.fingerprint) + "\t" + addresses + "\tport " +
                std::to_string(host.port) + "\tpaired " +
                iso8601Timestamp(std::chrono::system_clock::time_point(std::chrono::seconds(host.pairedAt))));
  }
  return 0;
}

}  // namespace

int runCommand(const DeviceOptions& options, SecretStore& secrets, std::FILE* out, std::FILE* err) {
  auto identity = deviceIdentity(secrets);
  if (!identity) {
    std::fprintf(err, "corvalin-device: no device identity: %s\n", identity.error().text.c_str());
    return 1;
  }
  Context context{options, out, err, *identity, Clock::now() + options.timeout};
  if (options.command == "pair") return pair(context, secrets);
  if (options.command == "hosts") return listHosts(context, secrets);
  if (options.command == "forget") {
    auto removed = KnownHosts(secrets).forget(options.arguments.at(0));
    if (!removed) {
      context.complain(removed.error().text);
      return 1;
    }
    context.say("Forgot " + shown(removed->name) + " (" + shortFingerprint(removed->fingerprint) +
                "); pair again to connect to it.");
    return 0;
  }
  if (options.command == "open" || options.command == "script") {
    return runStreamCommand(
        options, [&] { return connectPaired(context, secrets); }, out, err);
  }

  auto connection = connectPaired(context, secrets);
  if (!connection) return 1;
  int status = 0;
  if (options.command == "connect") {
    status = lists(context, *connection, false, false);
    if (status == 0 && options.hold.count()) hold(context, *connection);
  } else if (options.command == "displays") {
    status = lists(context, *connection, true, false);
  } else if (options.command == "apps") {
    status = lists(context, *connection, false, true);
  } else if (options.command == "ping") {
    if (auto sent = connection->send(ClientMessage{ClientMessage::Ping{}}, context.deadline); !sent) {
      context.complain("could not send the ping: " + sent.error().text);
      status = 1;
    }
  } else if (options.command == "quit") {
    const auto& bundleID = options.arguments.at(0);
    // The computer never answers quit: the application list says first
    // whether there is anything to quit.
    std::vector<AppInfo> apps;
    status = lists(context, *connection, false, false, &apps);
    auto app = std::find_if(apps.begin(), apps.end(), [&](const AppInfo& a) { return a.bundleID == bundleID; });
    if (status != 0) {
      // already reported
    } else if (app == apps.end()) {
      context.complain(shown(bundleID) + " is not an application of this computer (see apps)");
      status = 1;
    } else if (!app->isRunning) {
      context.complain(shown(bundleID) + " is not running");
      status = 1;
    } else if (auto sent = connection->send(ClientMessage{ClientMessage::Quit{bundleID}}, context.deadline); !sent) {
      context.complain("could not send quit: " + sent.error().text);
      status = 1;
    } else {
      context.say("Asked " + shown(bundleID) + " to quit");
    }
  }
  if (options.command == "ping" || options.command == "quit") {
    // Closing at once could overtake the message on the host's side: give
    // it a moment to be read there first (what arrives meanwhile is shown).
    context.deadline = std::min(context.deadline, Clock::now() + std::chrono::milliseconds(500));
    while (context.next(*connection)) {
    }
  }
  connection->close();
  return status;
}

}  // namespace corvalin::device
