#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvalin::testing {

// What exec wants, made before a fork: the arguments, and this process's
// environment with `overrides` set, each as an array ending in a null
// pointer into strings this object holds.
class ExecWords {
 public:
  ExecWords(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides);
  ExecWords(const ExecWords&) = delete;
  ExecWords& operator=(const ExecWords&) = delete;

  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> arguments_, environment_;
  std::vector<char*> argv_, envp_;
};

// A program started by a test, its standard output and error collected as
// they arrive. Killed (SIGKILL) when the object goes, if still running.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
               bool stdinFromNull = true);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until `found` holds for the output so far (stdout, stderr).
  bool waitForOutput(const std::function<bool(const std::string& out, const std::string& err)>& found,
                     std::chrono::milliseconds timeout);
  // Waits for the exit; the status (exit code, or 128 + signal), or nothing on timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  void signal(int number);

  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  void collect(int fd, std::string* into);

  pid_t pid_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::optional<int> status_;
  int drained_ = 0;  // readers that reached the end of their pipe
  std::thread outReader_, errReader_;
};

// The pairing links (corvalin://pair?…) in a host's output, oldest first.
// A terminal's escape sequences end a link.
std::vector<std::string> pairingLinks(const std::string& output);

// Waits until `host` has printed at least `nth` pairing links; the nth, or ""
// on timeout.
std::string waitForPairingLink(ChildProcess& host, std::size_t nth, std::chrono::milliseconds timeout);

}  // namespace corvalin::testing
