#include "support/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <memory>

#include "support/control_characters.h"
#include "support/dispatch/serial_queue.h"
#include "support/log_file.h"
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

void writeConsoleLine(std::string_view message) {
  std::string console;
  console.reserve(message.size() + 12);
  console.append("Corvalin: ").append(message).push_back('\n');
  writeAll(STDERR_FILENO, console);  // one write keeps the line whole
}

std::atomic<bool> toConsole{true};

struct Logger {
  std::shared_ptr<SerialQueue> queue = SerialQueue::create("corvalin.log");
  // Runs only on the log queue.
  std::shared_ptr<LogFile> file =
      std::make_shared<LogFile>([] { return stateDirectory(); }, LogFile::kDefaultMaxBytes,
                                [](std::string_view problem) { writeConsoleLine(problem); });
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

namespace {

void appendToFile(const std::string& escaped) {
  std::string line = iso8601Timestamp(std::chrono::system_clock::now());
  line.push_back(' ');
  line.append(escaped).push_back('\n');
  Logger& instance = logger();
  instance.queue->post([file = instance.file, line = std::move(line)] { file->append(line); });
}

}  // namespace

void setLogToConsole(bool on) {
  toConsole = on;
}

void log(std::string_view message) {
  try {
    // Text from devices goes into messages: a line break or an escape
    // sequence in it must not forge a line or reach the terminal.
    const std::string escaped = escapeControlCharacters(message);
    if (toConsole) writeConsoleLine(escaped);
    appendToFile(escaped);
  } catch (...) {
    // Logging never fails towards the caller.
  }
}

void notice(std::string_view message) {
  try {
    const std::string escaped = escapeControlCharacters(message);
    std::string console = "corvalin-host: " + escaped + "\n";
    writeAll(STDERR_FILENO, console);
    appendToFile(escaped);
  } catch (...) {
  }
}

void flushLog() {
  Logger& instance = logger();
  if (instance.queue->isCurrent()) return;
  instance.queue->sync([] {});
}

}  // namespace corvalin
