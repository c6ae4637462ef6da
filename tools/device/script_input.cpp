#include "script_input.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace corvalin::device {

namespace {

constexpr int kMaxClicks = 10;
constexpr int kMaxDragSteps = 1000;
constexpr int kDefaultDragSteps = 10;

Error takes(std::string_view command, const std::string& what) {
  return Error{"Usage", 2, std::string(command) + " takes " + what};
}

std::optional<double> number(const std::string& word) {
  double value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long> integer(const std::string& word, long low, long high) {
  long value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value < low || value > high) return std::nullopt;
  return value;
}

// Reads `count` numbers from words[first...].
std::optional<std::vector<double>> numbers(const std::vector<std::string>& words, std::size_t first,
                                           std::size_t count) {
  if (words.size() < first + count) return std::nullopt;
  std::vector<double> values;
  for (std::size_t i = first; i < first + count; ++i) {
    auto value = number(words[i]);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

ClientMessage mouse(MouseAction action, MouseButton button, double x, double y, std::int64_t clickCount = 1) {
  return ClientMessage{ClientMessage::Mouse{action, button, x, y, clickCount}};
}

std::optional<std::uint8_t> modifiers(const std::string& list) {
  std::uint8_t flags = 0;
  std::istringstream names(list);
  for (std::string name; std::getline(names, name, ',');) {
    if (name == "cmd") {
      flags |= KeyModifiers::command;
    } else if (name == "shift") {
      flags |= KeyModifiers::shift;
    } else if (name == "opt") {
      flags |= KeyModifiers::option;
    } else if (name == "ctrl") {
      flags |= KeyModifiers::control;
    } else {
      return std::nullopt;
    }
  }
  return flags;
}

}  // namespace

bool isInputCommand(std::string_view command) {
  return command == "click" || command == "down" || command == "up" || command == "move" || command == "drag" ||
         command == "scroll" || command == "key" || command == "type";
}

std::optional<std::string> unescapeTypedText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 == text.size()) return std::nullopt;
    const char next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == '\\') {
      out += '\\';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

Result<std::vector<ClientMessage>> parseInputCommand(std::string_view command, const std::vector<std::string>& words,
                                                     std::string_view rest) {
  if (command == "click") {
    const auto wrong = takes(command, "X Y [right] [count N] with N from 1 to 10");
    auto position = numbers(words, 0, 2);
    if (!position) return wrong;
    std::size_t next = 2;
    MouseButton button = MouseButton::left;
    if (next < words.size() && words[next] == "right") {
      button = MouseButton::right;
      ++next;
    }
    long count = 1;
    if (next < words.size()) {
      if (words[next] != "count" || next + 2 != words.size()) return wrong;
      auto value = integer(words[next + 1], 1, kMaxClicks);
      if (!value) return wrong;
      count = *value;
      next += 2;
    }
    if (next != words.size()) return wrong;
    const auto [x, y] = std::pair{(*position)[0], (*position)[1]};
    // What a device sends for a double click: two pairs, the second
    // carrying click count 2.
    std::vector<ClientMessage> messages;
    for (long k = 1; k <= count; ++k) {
      messages.push_back(mouse(MouseAction::down, button, x, y, k));
      messages.push_back(mouse(MouseAction::up, button, x, y, k));
    }
    return messages;
  }
  if (command == "down" || command == "up") {
    auto position = numbers(words, 0, 2);
    const bool right = words.size() == 3 && words[2] == "right";
    if (!position || !(words.size() == 2 || right)) return takes(command, "X Y [right]");
    return std::vector<ClientMessage>{mouse(command == "down" ? MouseAction::down : MouseAction::up,
                                            right ? MouseButton::right : MouseButton::left, (*position)[0],
                                            (*position)[1])};
  }
  if (command == "move") {
    auto position = numbers(words, 0, 2);
    if (!position || words.size() != 2) return takes(command, "X Y");
    return std::vector<ClientMessage>{mouse(MouseAction::move, MouseButton::left, (*position)[0], (*position)[1])};
  }
  if (command == "drag") {
    const auto wrong = takes(command, "X1 Y1 X2 Y2 [steps N] with N from 1 to 1000");
    auto points = numbers(words, 0, 4);
    if (!points) return wrong;
    long steps = kDefaultDragSteps;
    if (words.size() != 4) {
      if (words.size() != 6 || words[4] != "steps") return wrong;
      auto value = integer(words[5], 1, kMaxDragSteps);
      if (!value) return wrong;
      steps = *value;
    }
    const double x1 = (*points)[0], y1 = (*points)[1], x2 = (*points)[2], y2 = (*points)[3];
    std::vector<ClientMessage> messages{mouse(MouseAction::down, MouseButton::left, x1, y1)};
    for (long i = 1; i <= steps; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(steps);
      messages.push_back(mouse(MouseAction::drag, MouseButton::left, x1 + (x2 - x1) * t, y1 + (y2 - y1) * t));
    }
    messages.push_back(mouse(MouseAction::up, MouseButton::left, x2, y2));
    return messages;
  }
  if (command == "scroll") {
    auto values = numbers(words, 0, 4);
    if (!values || words.size() != 4) return takes(command, "X Y DX DY");
    return std::vector<ClientMessage>{
        ClientMessage{ClientMessage::Scroll{(*values)[0], (*values)[1], (*values)[2], (*values)[3]}}};
  }
  if (command == "key") {
    const auto wrong = takes(command, "CODE down|up|press [cmd,shift,opt,ctrl] with CODE from 0 to 65535");
    if (words.size() < 2 || words.size() > 3) return wrong;
    auto code = integer(words[0], 0, 65535);
    const std::string& how = words[1];
    if (!code || (how != "down" && how != "up" && how != "press")) return wrong;
    std::uint8_t flags = 0;
    if (words.size() == 3) {
      auto parsed = modifiers(words[2]);
      if (!parsed) return wrong;
      flags = *parsed;
    }
    auto keyMessage = [&](bool down) {
      return ClientMessage{ClientMessage::Key{static_cast<std::uint16_t>(*code), down, KeyModifiers{flags}}};
    };
    if (how == "press") return std::vector<ClientMessage>{keyMessage(true), keyMessage(false)};
    return std::vector<ClientMessage>{keyMessage(how == "down")};
  }
  if (command == "type") {
    auto text = unescapeTypedText(rest);
    if (!text || text->empty()) return takes(command, "TEXT (the rest of the line, with \\n and \\\\ escapes)");
    return std::vector<ClientMessage>{ClientMessage{ClientMessage::Text{std::move(*text)}}};
  }
  return Error{"Usage", 2, "unknown command " + std::string(command)};
}

}  // namespace corvalin::device
