#include "stream_options.h"

#include <charconv>
#include <cmath>

namespace corvalin::device {

namespace {

std::optional<double> positiveNumber(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::pair<double, double>> parseViewportText(std::string_view text) {
  const auto cross = text.find('x');
  if (cross == std::string_view::npos) return std::nullopt;
  auto width = positiveNumber(text.substr(0, cross));
  auto height = positiveNumber(text.substr(cross + 1));
  if (!width || !height) return std::nullopt;
  return std::make_pair(*width, *height);
}

std::optional<std::string> parseStreamOption(const std::string& option, const std::string& value,
                                             DeviceOptions& options) {
  if (option == "--viewport") {
    options.viewport = parseViewportText(value);
    if (!options.viewport) return "--viewport takes WIDTHxHEIGHT in points, for instance 1024x768";
  } else if (option == "--seconds") {
    auto seconds = positiveNumber(value);
    if (!seconds || *seconds > 3600) return "--seconds takes seconds from above 0 to 3600";
    options.seconds = std::chrono::milliseconds(static_cast<long long>(*seconds * 1000));
  } else if (option == "--record") {
    options.record = value;
  } else if (option == "--snapshot") {
    options.snapshot = value;
  }
  return std::nullopt;
}

std::optional<std::string> checkStreamOptions(const DeviceOptions& options) {
  const bool open = options.command == "open";
  const bool streams = open || options.command == "script";
  if ((options.viewport || options.seconds || options.snapshot) && !open) {
    return "--viewport, --seconds and --snapshot go with open";
  }
  if ((options.record || options.frames) && !streams) return "--record and --frames go with open or script";
  if (options.frames && !options.json) return "--frames goes with --json";
  return std::nullopt;
}

}  // namespace corvalin::device
