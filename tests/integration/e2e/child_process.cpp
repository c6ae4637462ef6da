#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>

extern char** environ;

namespace corvalin::testing {

ExecWords::ExecWords(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides)
    : arguments_(argv) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals) merged[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
  }
  for (const auto& [key, value] : overrides) merged[key] = value;
  for (const auto& [key, value] : merged) environment_.push_back(key + "=" + value);
  for (auto& word : arguments_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
  for (auto& word : environment_) envp_.push_back(word.data());
  envp_.push_back(nullptr);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                           bool stdinFromNull) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (stdinFromNull) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  ExecWords words(argv, environment);
  if (posix_spawn(&pid_, words.argv()[0], &actions, nullptr, words.argv(), words.envp()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  outReader_ = std::thread([this, fd = outPipe[0]] { collect(fd, &out_); });
  errReader_ = std::thread([this, fd = errPipe[0]] { collect(fd, &err_); });
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !waitForExit(std::chrono::milliseconds(0))) {
    kill(pid_, SIGKILL);
    waitForExit(std::chrono::seconds(10));
  }
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void ChildProcess::collect(int fd, std::string* into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    into->append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mutex_);
  ++drained_;
  changed_.notify_all();
}

bool ChildProcess::waitForOutput(const std::function<bool(const std::string&, const std::string&)>& found,
                                 std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return found(out_, err_); });
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return status_ = 127;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      // What it wrote just before it ended may still be in the pipes: read
      // it all before anyone looks (bounded, as a child of its own may keep
      // them open).
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(2), [&] { return drained_ == 2; });
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::signal(int number) {
  if (pid_ > 0 && !status_) kill(pid_, number);
}

std::string ChildProcess::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ChildProcess::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

std::vector<std::string> pairingLinks(const std::string& output) {
  static const std::regex link(R"(corvalin://pair\?[^\s\x1b]+)");
  std::vector<std::string> links;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), link); it != std::sregex_iterator(); ++it) {
    links.push_back(it->str());
  }
  return links;
}

std::string waitForPairingLink(ChildProcess& host, std::size_t nth, std::chrono::milliseconds timeout) {
  std::vector<std::string> links;
  host.waitForOutput(
      [&](const std::string& out, const std::string&) {
        links = pairingLinks(out);
        return links.size() >= nth;
      },
      timeout);
  return links.size() >= nth ? links[nth - 1] : "";
}

}  // namespace corvalin::testing
