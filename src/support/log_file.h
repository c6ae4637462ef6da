#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvalin {

// The log's file: "server.log" in a folder that is worked out at the first
// line and made 0700 (or repaired to it); a folder that cannot be made is
// tried again with the next line. Each line is appended by an
// open, a write and a close, so a deleted file comes back with the next
// line. The file is 0600 (it holds device fingerprints and addresses) and
// never followed through a symbolic link. When a line would take it past
// `maxBytes`, it becomes "server.log.1" (replacing the older generation)
// and a new file starts: a service that runs for months must not fill the
// disk. Problems (an unusable folder or file) are told through `report`,
// the console, once until a line is written again; lines that cannot be
// written are lost.
// Not thread-safe: the log queue owns it.
class LogFile {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 10 * 1024 * 1024;
  static constexpr std::string_view kFileName = "server.log";

  LogFile(std::function<std::filesystem::path()> folder, std::uint64_t maxBytes,
          std::function<void(std::string_view problem)> report);

  // `line` ends with its line feed.
  void append(std::string_view line);

 private:
  bool prepare();
  void reportOnce(const std::string& problem);

  std::function<std::filesystem::path()> folder_;
  std::uint64_t maxBytes_;
  std::function<void(std::string_view)> report_;
  std::optional<std::filesystem::path> path_;
  bool folderUsable_ = false;
  std::string lastProblem_;
};

}  // namespace corvalin
