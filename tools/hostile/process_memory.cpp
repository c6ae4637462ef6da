#include "process_memory.h"

#include <fstream>
#include <string>

namespace corvalin::hostile {

std::optional<std::uint64_t> residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return std::nullopt;
}

}  // namespace corvalin::hostile
