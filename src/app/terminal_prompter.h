#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/prompter.h"
#include "support/dispatch/queue.h"

namespace corvalin {

// Headless answers to the host's questions.
enum class ConfirmPolicy { ask, allow, deny };

// Watches a file descriptor for input on the main queue while it exists.
class InputWatch {
 public:
  virtual ~InputWatch() = default;
};
using WatchInput = std::function<std::unique_ptr<InputWatch>(int fd, std::function<void()> readable)>;

// Whether a person can be asked on the terminal right now; when not, why.
using Interactivity = std::function<std::optional<std::string>(int fd)>;

// The real check: standard input must be a terminal and this process in the
// terminal's foreground group (a background job that read it would be
// stopped by SIGTTIN).
std::optional<std::string> terminalUnavailableReason(int fd);

// Asks on the terminal (ask) or answers by a declared policy (allow, deny).
// Every question and its answer is printed, so an unattended host leaves a
// trace of what it agreed to. One question at a time; later ones wait their
// turn. Input typed before a question is shown is discarded, and the answer
// is read from a watch on the input, so the main queue never waits for it.
//
// Queue: main queue.
class TerminalPrompter final : public Prompter, public std::enable_shared_from_this<TerminalPrompter> {
 public:
  struct Parts {
    // Absent: no --confirm was given (ask when possible, else decline).
    std::optional<ConfirmPolicy> policy;
    int inputFd = 0;
    std::FILE* output = nullptr;
    QueuePtr main;
    WatchInput watch;
    Interactivity interactivity = terminalUnavailableReason;
  };
  static std::shared_ptr<TerminalPrompter> create(Parts parts);

  PendingPtr ask(Question question, Answer answer) override;

  // Questions open or waiting (tests).
  std::size_t openCount() const { return entries_.size(); }

 private:
  struct Entry {
    Question question;
    Answer answer;
    bool shown = false;
  };
  class Handle;
  explicit TerminalPrompter(Parts parts) : parts_(std::move(parts)) {}

  void showNext();
  void readInput();
  void finish(const std::shared_ptr<Entry>& entry, bool allowed);
  void withdraw(const std::shared_ptr<Entry>& entry);

  Parts parts_;
  std::deque<std::shared_ptr<Entry>> entries_;
  std::unique_ptr<InputWatch> watch_;
  std::string line_;
  bool inputClosed_ = false;
};

// The GLib watch on the main context.
std::unique_ptr<InputWatch> watchInputWithGLib(int fd, std::function<void()> readable);

// Notifications as lines on the terminal.
class TerminalNotifier final : public Notifier {
 public:
  explicit TerminalNotifier(std::FILE* output) : output_(output) {}
  void notify(const std::string& title, const std::string& body) override;

 private:
  std::FILE* output_;
};

}  // namespace corvalin
