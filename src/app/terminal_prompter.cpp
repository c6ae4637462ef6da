#include "app/terminal_prompter.h"

#include <errno.h>
#include <glib-unix.h>
#include <glib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "session/text_prefix.h"
#include "support/dispatch/queue_check.h"

namespace corvalin {

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(std::string text) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  return text;
}

// Line breaks of our own stay; everything else that could steer the
// terminal is replaced.
std::string printable(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    out += withoutControlCharacters(std::string_view(text).substr(start, end - start));
    if (end == std::string::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

constexpr std::size_t kLongestAnswer = 256;

}  // namespace

std::optional<std::string> terminalUnavailableReason(int fd) {
  if (!isatty(fd)) return "standard input is not a terminal";
  const pid_t foreground = tcgetpgrp(fd);
  if (foreground < 0 || foreground != getpgrp()) return "running in the background of its terminal";
  return std::nullopt;
}

class TerminalPrompter::Handle final : public Prompter::Pending {
 public:
  Handle(std::weak_ptr<TerminalPrompter> prompter, std::weak_ptr<Entry> entry)
      : prompter_(std::move(prompter)), entry_(std::move(entry)) {}
  ~Handle() override {
    auto prompter = prompter_.lock();
    auto entry = entry_.lock();
    if (prompter && entry) prompter->withdraw(entry);
  }

 private:
  std::weak_ptr<TerminalPrompter> prompter_;
  std::weak_ptr<Entry> entry_;
};

std::shared_ptr<TerminalPrompter> TerminalPrompter::create(Parts parts) {
  return std::shared_ptr<TerminalPrompter>(new TerminalPrompter(std::move(parts)));
}

Prompter::PendingPtr TerminalPrompter::ask(Question question, Answer answer) {
  CORVALIN_DCHECK_ON(parts_.main);
  auto entry = std::make_shared<Entry>(Entry{std::move(question), std::move(answer)});
  entries_.push_back(entry);
  // Shown from the queue, so the answer can never run inside ask().
  parts_.main->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->showNext();
  });
  return std::make_unique<Handle>(weak_from_this(), entry);
}

void TerminalPrompter::showNext() {
  CORVALIN_DCHECK_ON(parts_.main);
  if (entries_.empty() || entries_.front()->shown) return;
  auto entry = entries_.front();
  entry->shown = true;
  std::FILE* out = parts_.output;
  const Question& q = entry->question;
  // The title is one line whatever it holds; the message keeps its own
  // line breaks.
  std::fprintf(out, "\n%s\n%s\n", withoutControlCharacters(q.title).c_str(), printable(q.message).c_str());

  std::optional<std::string> decided;  // what answered, when nobody is asked
  bool allowed = false;
  if (parts_.policy == ConfirmPolicy::allow || parts_.policy == ConfirmPolicy::deny) {
    allowed = parts_.policy == ConfirmPolicy::allow;
    decided = allowed ? "--confirm allow" : "--confirm deny";
  } else if (inputClosed_) {
    decided = "standard input is closed";
  } else if (auto reason = parts_.interactivity(parts_.inputFd)) {
    decided = *reason + (parts_.policy ? "" : "; --confirm allow or deny answers without asking");
  }
  if (decided) {
    std::fprintf(out, "Answered \"%s\" (%s)\n", allowed ? printable(q.confirmTitle).c_str() : "Don't Allow",
                 decided->c_str());
    std::fflush(out);
    parts_.main->post([weak = weak_from_this(), weakEntry = std::weak_ptr<Entry>(entry), allowed] {
      auto self = weak.lock();
      auto pending = weakEntry.lock();
      if (self && pending) self->finish(pending, allowed);
    });
    return;
  }
  // What was typed before the question was on the screen is not its answer.
  if (isatty(parts_.inputFd)) tcflush(parts_.inputFd, TCIFLUSH);
  line_.clear();
  std::fprintf(out, "Type \"%s\" to confirm, anything else for \"Don't Allow\": ", printable(q.confirmTitle).c_str());
  std::fflush(out);
  watch_ = parts_.watch(parts_.inputFd, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->readInput();
  });
}

void TerminalPrompter::readInput() {
  CORVALIN_DCHECK_ON(parts_.main);
  if (entries_.empty() || !entries_.front()->shown) {
    watch_.reset();
    return;
  }
  auto entry = entries_.front();
  char buffer[512];
  const ssize_t count = read(parts_.inputFd, buffer, sizeof buffer);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (count <= 0) {
    // End of input, or the terminal was taken away (EIO in the background).
    inputClosed_ = count == 0;
    std::fprintf(parts_.output, "\nAnswered \"Don't Allow\" (%s)\n",
                 count == 0 ? "standard input is closed" : "the terminal can't be read");
    std::fflush(parts_.output);
    finish(entry, false);
    return;
  }
  for (ssize_t i = 0; i < count; ++i) {
    if (buffer[i] == '\n') {
      const bool allowed = lowered(trimmed(line_)) == lowered(entry->question.confirmTitle);
      finish(entry, allowed);
      return;
    }
    if (line_.size() < kLongestAnswer) line_ += buffer[i];
  }
}

void TerminalPrompter::finish(const std::shared_ptr<Entry>& entry, bool allowed) {
  CORVALIN_DCHECK_ON(parts_.main);
  auto it = std::find(entries_.begin(), entries_.end(), entry);
  if (it == entries_.end()) return;
  entries_.erase(it);
  watch_.reset();
  Answer answer = std::move(entry->answer);
  if (answer) answer(allowed);
  showNext();
}

void TerminalPrompter::withdraw(const std::shared_ptr<Entry>& entry) {
  CORVALIN_DCHECK_ON(parts_.main);
  auto it = std::find(entries_.begin(), entries_.end(), entry);
  if (it == entries_.end()) return;
  const bool wasShown = entry->shown;
  entries_.erase(it);
  if (!wasShown) return;
  watch_.reset();
  std::fprintf(parts_.output, "\n(The question \u201c%s\u201d was withdrawn.)\n",
               printable(entry->question.title).c_str());
  std::fflush(parts_.output);
  parts_.main->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->showNext();
  });
}

namespace {

class GLibInputWatch final : public InputWatch {
 public:
  GLibInputWatch(int fd, std::function<void()> readable) : readable_(std::move(readable)) {
    source_ = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
          // The callback may drop this watch; keep the function alive meanwhile.
          auto readable = static_cast<GLibInputWatch*>(data)->readable_;
          readable();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~GLibInputWatch() override { g_source_remove(source_); }

 private:
  std::function<void()> readable_;
  guint source_ = 0;
};

}  // namespace

std::unique_ptr<InputWatch> watchInputWithGLib(int fd, std::function<void()> readable) {
  return std::make_unique<GLibInputWatch>(fd, std::move(readable));
}

void TerminalNotifier::notify(const std::string& title, const std::string& body) {
  std::fprintf(output_, "[%s] %s\n", withoutControlCharacters(title).c_str(), withoutControlCharacters(body).c_str());
  std::fflush(output_);
}

}  // namespace corvalin
