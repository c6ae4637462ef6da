#include "app/terminal_prompter.h"

#include <algorithm>
#include <cctype>

namespace corvalin {

namespace {
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
}  // namespace

bool TerminalPrompter::confirm(const std::string& title, const std::string& message,
                               const std::string& confirmTitle) {
  std::fprintf(output_, "\n%s\n%s\n", title.c_str(), message.c_str());
  if (policy_ != ConfirmPolicy::ask) {
    const bool allowed = policy_ == ConfirmPolicy::allow;
    std::fprintf(output_, "Answered \"%s\" (--confirm %s)\n", allowed ? confirmTitle.c_str() : "Don't Allow",
                 allowed ? "allow" : "deny");
    std::fflush(output_);
    return allowed;
  }
  // Anything but the confirm word declines, like the default button.
  std::fprintf(output_, "Type \"%s\" to confirm, anything else for \"Don't Allow\": ", confirmTitle.c_str());
  std::fflush(output_);
  char line[256];
  if (!std::fgets(line, sizeof line, input_)) return false;
  std::string answer(line);
  answer.erase(std::find_if(answer.rbegin(), answer.rend(), [](unsigned char c) { return !std::isspace(c); }).base(),
               answer.end());
  answer.erase(answer.begin(), std::find_if(answer.begin(), answer.end(), [](unsigned char c) { return !std::isspace(c); }));
  return lowered(answer) == lowered(confirmTitle);
}

void TerminalNotifier::notify(const std::string& title, const std::string& body) {
  std::fprintf(output_, "[%s] %s\n", title.c_str(), body.c_str());
  std::fflush(output_);
}

}  // namespace corvalin
