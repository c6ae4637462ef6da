#include "support/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/atomic_file.h"
#include "support/unique_fd.h"

namespace corvalin {

namespace {

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

LogFile::LogFile(std::function<std::filesystem::path()> folder, std::uint64_t maxBytes,
                 std::function<void(std::string_view problem)> report)
    : folder_(std::move(folder)), maxBytes_(maxBytes), report_(std::move(report)) {}

void LogFile::reportOnce(const std::string& problem) {
  // Said once per kind of trouble, not once per line.
  if (problem == lastProblem_) return;
  lastProblem_ = problem;
  if (report_) report_(problem);
}

bool LogFile::prepare() {
  // The place is worked out once per process; the folder is made (or
  // checked) until that works, then trusted.
  if (!path_) path_ = folder_() / std::string(kFileName);
  if (folderUsable_) return true;
  const auto folder = path_->parent_path();
  auto made = ensurePrivateDirectory(folder);
  if (!made) {
    reportOnce("cannot use the log folder: " + made.error().text + "; log lines go to the console only");
    return false;
  }
  folderUsable_ = true;
  if (made->repairedFrom) {
    reportOnce("log folder " + folder.string() + " was open to other users (mode " + octalMode(*made->repairedFrom) +
               "); set it to 0700");
  }
  return true;
}

void LogFile::append(std::string_view line) {
  if (!prepare()) return;
  const char* path = path_->c_str();
  UniqueFd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) {
    reportOnce("cannot write the log file " + path_->string() + ": " +
               (errno == ELOOP ? std::string("it is a symbolic link") : std::string(std::strerror(errno))) +
               "; log lines go to the console only");
    return;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    fd.reset();
    reportOnce("cannot write the log file " + path_->string() +
               ": it is not a regular file of this user; log lines go to the console only");
    return;
  }
  // A file made by an earlier version (0644) is made private.
  if ((info.st_mode & 077) != 0) (void)::fchmod(fd.get(), 0600);
  if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) + line.size() > maxBytes_) {
    fd.reset();
    const std::string older = path_->string() + ".1";
    if (::rename(path, older.c_str()) != 0) {
      reportOnce("cannot start a new log file: " + std::string(std::strerror(errno)));
      return;
    }
    fd.reset(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd) return;
  }
  if (writeAll(fd.get(), line)) {
    lastProblem_.clear();  // a trouble that comes back is said again
  } else {
    reportOnce("cannot write the log file " + path_->string() + ": " + std::strerror(errno));
  }
}

}  // namespace corvalin
