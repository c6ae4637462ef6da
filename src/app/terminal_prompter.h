#pragma once

#include <cstdio>
#include <string>

#include "platform/prompter.h"

namespace corvalin {

// Headless answers to the host's questions.
enum class ConfirmPolicy { ask, allow, deny };

// Asks on the terminal (ask) or answers by a declared policy (allow, deny);
// every question and its answer is printed, so an unattended host leaves a
// trace of what it agreed to. Main queue.
class TerminalPrompter final : public Prompter {
 public:
  TerminalPrompter(ConfirmPolicy policy, std::FILE* input, std::FILE* output)
      : policy_(policy), input_(input), output_(output) {}
  bool confirm(const std::string& title, const std::string& message, const std::string& confirmTitle) override;

 private:
  ConfirmPolicy policy_;
  std::FILE* input_;
  std::FILE* output_;
};

// Notifications as lines on the terminal.
class TerminalNotifier final : public Notifier {
 public:
  explicit TerminalNotifier(std::FILE* output) : output_(output) {}
  void notify(const std::string& title, const std::string& body) override;

 private:
  std::FILE* output_;
};

}  // namespace corvalin
