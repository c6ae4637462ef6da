#pragma once

#include <functional>
#include <memory>
#include <string>

namespace corvalin {

// A yes/no question for the person at this computer.
struct Question {
  std::string title;
  std::string message;
  // The word that allows; the first and default choice is "Don't Allow".
  std::string confirmTitle;
};

// Asks the person at this computer. Never waits: the answer arrives later on
// the main queue, so the host keeps serving (and signals keep working) while
// a question is open. Main queue.
class Prompter {
 public:
  // An open question. Destroying it withdraws the question (its answer then
  // never arrives), for example when the device it is about has gone.
  class Pending {
   public:
    virtual ~Pending() = default;
  };
  using PendingPtr = std::unique_ptr<Pending>;
  // true only when the person picked `confirmTitle`.
  using Answer = std::function<void(bool)>;

  virtual ~Prompter() = default;
  // `answer` runs at most once, on the main queue, never inside ask().
  virtual PendingPtr ask(Question question, Answer answer) = 0;
};

// Shows a passing notification; never waits. Called on the main queue.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace corvalin
