#include "app/host_options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <algorithm>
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
                         with --headless: how to answer the host's questions
                         (pairing a new device, and each connection when "ask
                         every connection" is on): ask on the terminal, or
                         answer allow or deny without asking. Default: ask
                         when standard input is a terminal, otherwise deny.
                         The panel always asks in a dialog
  --verbose              with --headless: print every log line on the
                         console too, not only in the log file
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
One host runs per user. Started again with the panel, it shows the running
host's panel (and its pairing code with --pair) and exits 0; given another
--port or --listen it says on which port the running host listens and exits
1. A second headless host says so and exits 1.
SIGINT, SIGTERM or SIGHUP says goodbye to the connected device and exits;
SIGUSR1 opens a new pairing code. A headless host that cannot start (port in
use, unusable key or folders) says why and exits with status 1; the panel
shows why instead and keeps running.
)";

namespace {

Error usage(const std::string& text) {
  return Error{"Usage", 2, text};
}

// getopt_long's codes for the options that have no short form.
enum LongOption : int {
  kVersion = 256,
  kHeadless,
  kPair,
  kShow,
  kPort,
  kListen,
  kConfirm,
  kListDevices,
  kForget,
  kResetIdentity,
  kVerbose,
};

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"headless", no_argument, nullptr, kHeadless},
    {"pair", no_argument, nullptr, kPair},
    {"show", no_argument, nullptr, kShow},
    {"port", required_argument, nullptr, kPort},
    {"listen", required_argument, nullptr, kListen},
    {"confirm", required_argument, nullptr, kConfirm},
    {"list-devices", no_argument, nullptr, kListDevices},
    {"forget", required_argument, nullptr, kForget},
    {"reset-identity", no_argument, nullptr, kResetIdentity},
    {"verbose", no_argument, nullptr, kVerbose},
    {nullptr, 0, nullptr, 0},
};

// What a missing value of an option that takes one is called.
std::string missingValue(int code) {
  switch (code) {
    case kPort:
      return "--port needs a value";
    case kListen:
      return "--listen needs an address";
    case kConfirm:
      return "--confirm takes ask, allow or deny";
    case kForget:
      return "--forget needs a device name or key";
    default:
      return "an option needs a value";
  }
}

Result<void> apply(HostOptions& options, int code, const std::string& value) {
  switch (code) {
    case 'h':
      options.help = true;
      break;
    case kVersion:
      options.version = true;
      break;
    case kHeadless:
      options.headless = true;
      break;
    case kPair:
      options.pair = true;
      break;
    case kShow:
      options.show = true;
      break;
    case kPort: {
      unsigned number = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (error != std::errc() || end != value.data() + value.size() || number > 65535) {
        return usage("--port takes a port from 0 to 65535");
      }
      options.port = static_cast<std::uint16_t>(number);
      options.portGiven = true;
      break;
    }
    case kListen: {
      unsigned char raw[16];
      if (inet_pton(AF_INET, value.c_str(), raw) != 1 && inet_pton(AF_INET6, value.c_str(), raw) != 1) {
        return usage("--listen takes a numeric IPv4 or IPv6 address");
      }
      options.listenAddress = value;
      options.listenGiven = true;
      break;
    }
    case kConfirm:
      if (value == "ask")
        options.confirm = ConfirmPolicy::ask;
      else if (value == "allow")
        options.confirm = ConfirmPolicy::allow;
      else if (value == "deny")
        options.confirm = ConfirmPolicy::deny;
      else
        return usage("--confirm takes ask, allow or deny");
      break;
    case kListDevices:
      options.listDevices = true;
      break;
    case kForget:
      if (value.empty()) return usage("--forget needs a device name or key");
      options.forget = value;
      break;
    case kResetIdentity:
      options.resetIdentity = true;
      break;
    case kVerbose:
      options.verbose = true;
      break;
  }
  return {};
}

}  // namespace

Result<HostOptions> parseHostOptions(const std::vector<std::string>& arguments) {
  HostOptions options;
  // getopt_long wants a mutable argv with the program's name first; it may
  // reorder it, so it gets a copy.
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  words.emplace_back("corvalin-host");
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  // "-": words that are not options come back in order (and are refused);
  // ":": a missing value is told apart from an unknown option. getopt keeps
  // its state in globals: start afresh, and print nothing of its own.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int at = std::max(optind, 1);  // the word getopt looks at next
    int index = -1;
    const int code = getopt_long(argc, argv.data(), "-:h", kLongOptions, &index);
    if (code == -1) break;
    const std::string& word = words[static_cast<std::size_t>(std::min(at, argc - 1))];
    if (code == 1) return usage("unknown argument " + std::string(optarg));
    if (code == '?') return usage("unknown argument " + word);
    if (code == ':') return usage(missingValue(optopt));
    // A long option by its whole name only, as always: no abbreviations.
    if (index >= 0 && word.substr(0, word.find('=')) != std::string("--") + kLongOptions[index].name) {
      return usage("unknown argument " + word);
    }
    if (auto applied = apply(options, code, optarg ? std::string(optarg) : std::string()); !applied) {
      return applied.error();
    }
  }
  // Whatever follows "--": this program takes no operands.
  if (optind < argc) return usage("unknown argument " + words[static_cast<std::size_t>(optind)]);
  if ((options.listDevices ? 1 : 0) + (options.forget ? 1 : 0) + (options.resetIdentity ? 1 : 0) > 1) {
    return usage("--list-devices, --forget and --reset-identity go one at a time");
  }
  // The panel asks in a dialog; an answer given here would be ignored.
  if (options.confirm && !options.headless) {
    return usage("--confirm answers on the terminal and works only with --headless; the panel asks in a dialog");
  }
  return options;
}

}  // namespace corvalin
