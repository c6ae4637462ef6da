#include "support/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "support/dispatch/serial_queue.h"
#include "support/paths.h"

namespace corvalin {

namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Runs only on the log queue.
class LogFile {
 public:
  void append(const std::string& line) {
    if (!path_) {
      // Worked out, and the folder created, once per process.
      const auto folder = stateDirectory();
      std::error_code ignored;
      std::filesystem::create_directories(folder, ignored);
      path_ = folder / "server.log";
    }
    // Opened, appended and closed per line, so a deleted file comes back.
    const int fd = ::open(path_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    writeAll(fd, line);
    ::close(fd);
  }

 private:
  std::optional<std::filesystem::path> path_;
};

struct Logger {
  std::shared_ptr<SerialQueue> queue = SerialQueue::create("corvalin.log");
  std::shared_ptr<LogFile> file = std::make_shared<LogFile>();
};

Logger& logger() {
  // Created at the first call and kept to the end of the process.
  static Logger* instance = new Logger();
  return *instance;
}

}  // namespace

std::string iso8601Timestamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, length);
}

void log(std::string_view message) {
  try {
    std::string console;
    console.reserve(message.size() + 12);
    console.append("Corvalin: ").append(message).push_back('\n');
    writeAll(STDERR_FILENO, console);  // one write keeps the line whole

    std::string line = iso8601Timestamp(std::chrono::system_clock::now());
    line.push_back(' ');
    line.append(message).push_back('\n');
    Logger& instance = logger();
    instance.queue->post([file = instance.file, line = std::move(line)] { file->append(line); });
  } catch (...) {
    // Logging never fails towards the caller.
  }
}

void flushLog() {
  Logger& instance = logger();
  if (instance.queue->isCurrent()) return;
  instance.queue->sync([] {});
}

}  // namespace corvalin
