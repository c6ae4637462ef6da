#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/terminal_prompter.h"
#include "support/result.h"

namespace corvalin {

// The command line of corvalin-host.
struct HostOptions {
  bool headless = false;
  bool pair = false;  // open a pairing code at start
  bool show = false;  // open the panel at start
  std::uint16_t port = 52400;
  std::string listenAddress = "::";      // both IPv6 and IPv4
  bool portGiven = false;                // --port or --listen on the command line: a second start
  bool listenGiven = false;              // cannot hand them to the running host
  bool verbose = false;                  // headless: every log line on the console too
  std::optional<ConfirmPolicy> confirm;  // absent: ask when stdin is a terminal, else deny
  bool help = false;
  bool version = false;  // --version: print the build's version and exit
  // Management of a host that may be running (or of its files when not).
  bool listDevices = false;
  std::optional<std::string> forget;  // a device's name or key
  bool resetIdentity = false;
  bool isManagement() const { return listDevices || forget || resetIdentity; }
};

Result<HostOptions> parseHostOptions(const std::vector<std::string>& arguments);

extern const char* const kHostUsage;

}  // namespace corvalin
