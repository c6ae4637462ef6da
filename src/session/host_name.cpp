#include "session/host_name.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace corvalin {

namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Undoes shell quoting the way systemd writes and reads these files:
// '...' is literal, "..." and bare text take backslash escapes.
std::string unquote(std::string_view value) {
  std::string result;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        result.push_back(c);
    } else if (c == '\\' && i + 1 < value.size()) {
      result.push_back(value[++i]);
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else
        result.push_back(c);
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      result.push_back(c);
    }
  }
  return result;
}

}  // namespace

std::optional<std::string> prettyHostNameFromMachineInfo(std::string_view text) {
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = trim(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (line.starts_with(key)) found = unquote(trim(line.substr(key.size())));  // the last one wins
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> localHostName(const std::filesystem::path& machineInfo) {
  std::ifstream file(machineInfo);
  if (file) {
    std::ostringstream contents;
    contents << file.rdbuf();
    if (auto pretty = prettyHostNameFromMachineInfo(contents.str())) return pretty;
  }
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace corvalin
