#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvalin {

// PRETTY_HOSTNAME from the text of a machine-info file (shell-style
// KEY=VALUE lines, values optionally quoted); nothing when it is absent or
// empty.
std::optional<std::string> prettyHostNameFromMachineInfo(std::string_view text);

// This computer's name as people see it: the pretty host name when the
// machine-info file sets one, else gethostname(); nothing when neither
// gives a name. Blocks on a small file read; any thread.
std::optional<std::string> localHostName(const std::filesystem::path& machineInfo = "/etc/machine-info");

}  // namespace corvalin
