#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device_connection.h"
#include "device_options.h"
#include "protocol/client_message.h"
#include "support/result.h"

namespace corvalin::device {

// One line of a script.
struct ScriptStep {
  int line = 0;
  // open, viewport, stop, keyframe, sleep, waitstop, waitrunning, snapshot,
  // quit, or an input
  // command (script_input.h)
  std::string command;
  std::vector<std::string> arguments;
  // Input commands: the messages to send, in order.
  std::vector<ClientMessage> messages;
};

// Every command of the script, checked before anything is sent: an unknown
// command or a malformed argument is an error naming its line.
Result<std::vector<ScriptStep>> parseScript(const std::string& text);

// `open` and `script`: connects (through `connect`, which reports its own
// problems and returns null then), streams and prints what arrives.
// Returns the exit status.
int runStreamCommand(const DeviceOptions& options, const std::function<std::unique_ptr<DeviceConnection>()>& connect,
                     std::FILE* out, std::FILE* err);

}  // namespace corvalin::device
