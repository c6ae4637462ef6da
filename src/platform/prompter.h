#pragma once

#include <memory>
#include <string>

namespace corvalin {

// Asks the person at this computer a yes/no question. Modal: the call waits
// for the answer. The first and default choice is "Don't Allow", so the
// answer is true only when the person picked `confirmTitle`.
// Called on the main queue.
class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual bool confirm(const std::string& title, const std::string& message, const std::string& confirmTitle) = 0;
};

// Shows a passing notification; never waits. Called on the main queue.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace corvalin
