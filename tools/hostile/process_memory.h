#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace corvalin::hostile {

// VmRSS of a process from /proc/PID/status, in KiB; nothing when unreadable.
std::optional<std::uint64_t> residentKiB(pid_t pid);

}  // namespace corvalin::hostile
