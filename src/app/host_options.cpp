#include "app/host_options.h"

#include <arpa/inet.h>

#include <charconv>

namespace corvalin {

const char* const kHostUsage = R"(Usage: corvalin-host [options]

Lets a paired phone or tablet show and control single application windows of
this computer.

Options:
  --headless             run without the panel: status and questions on the
                         terminal, notifications as lines on stderr
  --pair                 open a pairing code at start (valid for 2 minutes):
                         in the panel, or headless as a link and QR code
  --show                 open the panel at start (without a tray it always
                         opens)
  --port PORT            listen on UDP PORT instead of 52400
  --listen ADDRESS       listen on this one local address only, and offer
                         only it in the pairing link (default: every address,
                         IPv4 and IPv6, on the one port)
  --confirm ask|allow|deny
                         how to answer the host's questions (pairing a new
                         device, and each connection when "ask every
                         connection" is on): ask on the terminal, or answer
                         allow or deny without asking. Default: ask when
                         standard input is a terminal, otherwise deny
  --version              print the version and exit
  --help                 this text

Managing paired devices (talks to the running host, else works on its files):
  --list-devices         list the paired devices: name, key, when paired,
                         when last seen
  --forget NAME|KEY      remove a paired device, by its name or its key (the
                         short form shown by --list-devices); a connected one
                         is sent away
  --reset-identity       make a new key for this computer; every paired
                         device is removed and must pair again

Files:
  $XDG_CONFIG_HOME/corvalin/settings.json   settings (allowPublicNetworks,
                         askEveryConnection, sharperWindows, advertiseNearby)
  $XDG_CONFIG_HOME/corvalin/                this computer's key, certificate
                         and paired devices (mode 0600)
  $XDG_STATE_HOME/corvalin/server.log       the log
One host runs per user: a second one says so and exits.
SIGINT, SIGTERM or SIGHUP says goodbye to the connected device and exits;
SIGUSR1 opens a new pairing code. In headless mode a host that cannot start
(port in use, unusable key or folders) says why and exits with status 1.
)";

namespace {
Error usage(const std::string& text) { return Error{"Usage", 2, text}; }
}  // namespace

Result<HostOptions> parseHostOptions(const std::vector<std::string>& arguments) {
  HostOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      return arguments[++i];
    };
    if (word == "--help" || word == "-h") {
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--headless") {
      options.headless = true;
    } else if (word == "--pair") {
      options.pair = true;
    } else if (word == "--show") {
      options.show = true;
    } else if (word == "--port") {
      auto text = value();
      unsigned number = 0;
      if (!text) return usage("--port needs a value");
      auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
      if (error != std::errc() || end != text->data() + text->size() || number > 65535) {
        return usage("--port takes a port from 0 to 65535");
      }
      options.port = static_cast<std::uint16_t>(number);
    } else if (word == "--listen") {
      auto text = value();
      if (!text) return usage("--listen needs an address");
      unsigned char raw[16];
      if (inet_pton(AF_INET, text->c_str(), raw) != 1 && inet_pton(AF_INET6, text->c_str(), raw) != 1) {
        return usage("--listen takes a numeric IPv4 or IPv6 address");
      }
      options.listenAddress = *text;
    } else if (word == "--list-devices") {
      options.listDevices = true;
    } else if (word == "--forget") {
      auto text = value();
      if (!text || text->empty()) return usage("--forget needs a device name or key");
      options.forget = *text;
    } else if (word == "--reset-identity") {
      options.resetIdentity = true;
    } else if (word == "--confirm") {
      auto text = value();
      if (text == "ask") options.confirm = ConfirmPolicy::ask;
      else if (text == "allow") options.confirm = ConfirmPolicy::allow;
      else if (text == "deny") options.confirm = ConfirmPolicy::deny;
      else return usage("--confirm takes ask, allow or deny");
    } else {
      return usage("unknown argument " + word);
    }
  }
  if ((options.listDevices ? 1 : 0) + (options.forget ? 1 : 0) + (options.resetIdentity ? 1 : 0) > 1) {
    return usage("--list-devices, --forget and --reset-identity go one at a time");
  }
  return options;
}

}  // namespace corvalin
