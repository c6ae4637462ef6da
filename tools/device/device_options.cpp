#include "device_options.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "stream_options.h"

namespace corvalin::device {

const char* const kDeviceUsage = R"(Usage: corvalin-device [options] COMMAND [arguments]

The reference device for Corvalin Host: pairs with a computer, connects to
it and talks its control protocol.

Commands:
  pair LINK        pair with the computer that shows LINK (corvalin://pair?...)
  connect          say hello and wait for the welcome and the lists
  displays         print the computer's displays
  apps             print the computer's applications (--icons DIR saves icons)
  ping             send a ping (the computer never answers it)
  quit BUNDLE      ask the computer to quit the application BUNDLE (says so
                   when it is not running there)
  hosts            list the computers this device paired with
  forget WHICH     forget a paired computer, by name or short fingerprint
  open BUNDLE      open the application BUNDLE (or display:N) and receive
                   its video; see the stream options below
  script FILE      run the commands of FILE (- for standard input), one a
                   line, on one connection: open BUNDLE [WxH],
                   viewport WxH|none, stop, keyframe, sleep MS,
                   waitstop MS (until the stream stops, at most MS),
                   waitrunning BUNDLE MS (until BUNDLE is listed running),
                   snapshot FILE.png, quit BUNDLE, # comments; and input
                   into the stream, X Y being fractions of the streamed
                   area: click X Y [right] [count N], down X Y [right],
                   move X Y, up X Y [right], drag X1 Y1 X2 Y2 [steps N],
                   scroll X Y DX DY, key CODE down|up|press
                   [cmd,shift,opt,ctrl], type TEXT (the rest of the line,
                   \n for a line break, \\ for a backslash)

Options (before or after the command):
  --host ADDRESS   dial ADDRESS instead of the addresses known for the computer
  --port PORT      dial PORT instead of the known one
  --name NAME      this device's name (default: "corvalin-device on <hostname>")
  --server WHICH   the paired computer to use, by name or short fingerprint
                   (default: the one paired last)
  --icons DIR      with apps: write each icon to DIR/<bundle id>.png
  --json           print every received control message exactly as its JSON
                   arrived, one per line, and nothing else on stdout
  --timeout SECS   give up waiting after SECS seconds (default 10; for a
                   stream to start 20, longer than the computer waits for
                   an app's window; without it pair waits up to 130 s for
                   the computer's answer)
  --hold SECS      with connect: stay connected for SECS seconds after the
                   lists, showing what arrives, unless the computer ends it
  --version        print the version and exit
  --help           this text

Stream options (open, script):
  --viewport WxH   the device's view size in points (open)
  --seconds S      stream S seconds, then stop (open; default: until the
                   computer stops the stream or --timeout)
  --record FILE    write the received video to FILE (H.264/HEVC Annex B)
  --snapshot PNG   write the last decoded picture to PNG (open)
  --frames         with --json: one line per decoded picture,
                   {"frame":{"index":N,"received":T1,"decoded":T2,...}}

Files: $XDG_CONFIG_HOME/corvalin-device/ holds this device's key and
certificate and the computers it paired with.
Exit status: 0 when the command did what it asked, 1 otherwise, 2 for a
wrong command line.
)";

namespace {

const std::set<std::string> kCommands = {"pair", "connect", "displays", "apps", "ping",
                                         "quit", "hosts",   "forget",   "open", "script"};

Error usage(const std::string& text) {
  return Error{"Usage", 2, text};
}

}  // namespace

std::chrono::milliseconds streamStartWait(const DeviceOptions& options) {
  return options.timeoutGiven ? options.timeout : kStreamStartWait;
}

Result<DeviceOptions> parseDeviceOptions(const std::vector<std::string>& arguments) {
  DeviceOptions options;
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
    } else if (word == "--json") {
      options.json = true;
    } else if (word == "--frames") {
      options.frames = true;
    } else if (word == "--viewport" || word == "--seconds" || word == "--record" || word == "--snapshot") {
      auto text = value();
      if (!text) return usage(word + " needs a value");
      if (auto problem = parseStreamOption(word, *text, options)) return usage(*problem);
    } else if (word == "--host" || word == "--name" || word == "--icons" || word == "--server" || word == "--port" ||
               word == "--timeout" || word == "--hold") {
      auto text = value();
      if (!text) return usage(word + " needs a value");
      if (word == "--host") options.host = *text;
      if (word == "--name") options.name = *text;
      if (word == "--icons") options.iconsDir = *text;
      if (word == "--server") options.server = *text;
      if (word == "--port" || word == "--timeout" || word == "--hold") {
        unsigned long number = 0;
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
        const bool isPort = word == "--port";
        if (error != std::errc() || end != text->data() + text->size() || number == 0 ||
            number > (isPort ? 65535ul : 3600ul)) {
          return usage(word + " takes " + (isPort ? "a port from 1 to 65535" : "seconds from 1 to 3600"));
        }
        if (isPort)
          options.port = static_cast<std::uint16_t>(number);
        else if (word == "--timeout") {
          options.timeout = std::chrono::seconds(number);
          options.timeoutGiven = true;
        } else
          options.hold = std::chrono::seconds(number);
      }
    } else if (word.starts_with("--")) {
      return usage("unknown option " + word);
    } else if (options.command.empty()) {
      if (!kCommands.contains(word)) return usage("unknown command " + word);
      options.command = word;
    } else {
      options.arguments.push_back(word);
    }
  }
  if (options.help || options.version) return options;
  if (options.command.empty()) return usage("no command given");
  const std::size_t wanted = (options.command == "pair" || options.command == "quit" || options.command == "forget" ||
                              options.command == "open" || options.command == "script")
                                 ? 1
                                 : 0;
  if (options.arguments.size() != wanted) {
    return usage(options.command + (wanted ? " takes one argument" : " takes no arguments"));
  }
  if (options.iconsDir && options.command != "apps") return usage("--icons goes with apps");
  if (options.hold.count() && options.command != "connect") return usage("--hold goes with connect");
  if (auto problem = checkStreamOptions(options)) return usage(*problem);
  return options;
}

std::chrono::milliseconds pairingPatience(const DeviceOptions& options) {
  if (options.timeoutGiven) return options.timeout;
  return std::max<std::chrono::milliseconds>(options.timeout, std::chrono::seconds(130));
}

}  // namespace corvalin::device
