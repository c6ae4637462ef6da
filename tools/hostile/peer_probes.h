#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace corvalin::hostile {

// Probes of what one connected peer may cost the host. Each is bounded in
// count and `duration`, talks only to `target`, and reports what it did in
// one line of `summary`.
struct ProbeOptions {
  std::string target = "127.0.0.1";
  std::uint16_t port = 52400;
  // A corvalin-device secrets folder: its identity is used (made when
  // missing). For `unread` it must be a device paired with the host.
  std::filesystem::path secrets;
  int connections = 16;  // big-frames
  int count = 0;         // resets / requests; 0: the probe's default
  std::chrono::milliseconds duration{10000};
};

struct ProbeOutcome {
  bool ok = false;
  std::string summary;
};

// A stranger while a code is open: `connections` connections each open four
// streams, announce a 16 MiB frame on each and send a few hundred KiB of it.
ProbeOutcome probeBigFrames(const ProbeOptions& options);
// One connection opens a stream, sends a byte and resets it, `count` times.
ProbeOutcome probeResets(const ProbeOptions& options);
// A paired device says hello, asks for the app list `count` times and never
// reads an answer after the welcome; the summary says whether the
// connection ended (and why) within `duration`.
ProbeOutcome probeUnread(const ProbeOptions& options);

}  // namespace corvalin::hostile
