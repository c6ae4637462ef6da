#include "viewer/viewer_options.h"

#include <charconv>

namespace corvalin::viewer {

const char* const kViewerUsage =
    "Usage: corvalin-viewer [--host COMPUTER] [--port PORT] [--open APP|display:N]\n"
    "       corvalin-viewer LINK\n"
    "\n"
    "Shows and controls the apps of a computer running Corvalin Host.\n"
    "\n"
    "Options:\n"
    "  --host COMPUTER  a paired computer (its name, short fingerprint or address)\n"
    "  --port PORT      dial this port instead of the one it was paired on\n"
    "  --open APP       open this app (its ID, as listed) or display:N at once\n"
    "  LINK             pair with the computer that shows this link (corvalin://pair?...)\n"
    "  -h, --help       print this summary\n"
    "  --version        print the version\n";

namespace {
Error usage(const std::string& text) {
  return Error{"Usage", 2, text};
}
}  // namespace

Result<ViewerOptions> parseViewerOptions(const std::vector<std::string>& arguments) {
  ViewerOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= arguments.size()) return usage(word + " needs a value");
      return arguments[++i];
    };
    if (word == "-h" || word == "--help") {
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--host" || word == "--open") {
      auto given = value();
      if (!given) return given.error();
      if (given->empty()) return usage(word + " needs a value");
      (word == "--host" ? options.host : options.open) = *given;
    } else if (word == "--port") {
      auto given = value();
      if (!given) return given.error();
      unsigned port = 0;
      const auto* end = given->data() + given->size();
      auto [at, error] = std::from_chars(given->data(), end, port);
      if (error != std::errc() || at != end || port == 0 || port > 65535) {
        return usage("--port needs a number from 1 to 65535");
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (word.rfind("corvalin:", 0) == 0) {
      if (options.pairing) return usage("one pairing link at a time");
      auto invite = parsePairingLink(word);
      if (!invite) return usage("not a pairing link: " + invite.error().text);
      options.pairing = *invite;
      options.pairingLink = word;
    } else {
      return usage("unknown argument: " + word);
    }
  }
  return options;
}

}  // namespace corvalin::viewer
