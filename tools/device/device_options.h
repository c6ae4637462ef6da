#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace corvalin::device {

// The command line of corvalin-device. Options may stand before or after
// the command.
struct DeviceOptions {
  std::string command;                       // pair, connect, displays, apps, ping, quit, hosts, forget, open, script
  std::vector<std::string> arguments;        // the command's own words (the link, a bundle ID)
  std::optional<std::string> host;           // --host: dial this address instead of the known ones
  std::optional<std::uint16_t> port;         // --port
  bool json = false;                         // --json: print each received message as it arrived
  std::optional<std::string> name;           // --name: this device's name
  std::optional<std::string> iconsDir;       // --icons DIR (apps)
  std::optional<std::string> server;         // --server: which paired computer (name or short fingerprint)
  std::chrono::milliseconds timeout{10000};  // --timeout SECONDS
  bool timeoutGiven = false;                 // --timeout was on the command line
  std::chrono::milliseconds hold{0};         // --hold SECONDS (connect): stay and show what arrives
  bool help = false;
  bool version = false;  // --version: print the build's version and exit
  // open and script (see stream_command.h).
  std::optional<std::pair<double, double>> viewport;  // --viewport WxH
  std::optional<std::chrono::milliseconds> seconds;   // --seconds S: stream this long, then stop
  std::optional<std::string> record;                  // --record FILE: the stream as Annex B
  std::optional<std::string> snapshot;                // --snapshot FILE.png: the last decoded picture
  bool frames = false;                                // --frames: one line per decoded picture
};

// How long to wait for a stream to start: --timeout when given, else 20 s,
// longer than a computer waits for an app's window (15 s) before it answers
// that there is none.
inline constexpr std::chrono::milliseconds kStreamStartWait{20000};
std::chrono::milliseconds streamStartWait(const DeviceOptions& options);

Result<DeviceOptions> parseDeviceOptions(const std::vector<std::string>& arguments);

// How long `pair` waits for the computer's answer: --timeout when given,
// else long enough for a person to read the question and answer (130 s).
std::chrono::milliseconds pairingPatience(const DeviceOptions& options);

extern const char* const kDeviceUsage;

}  // namespace corvalin::device
