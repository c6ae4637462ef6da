#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "device_options.h"

namespace corvalin::device {

// "WxH" with positive finite numbers (decimals allowed); none otherwise.
std::optional<std::pair<double, double>> parseViewportText(std::string_view text);

// Reads one of --viewport, --seconds, --record, --snapshot into `options`;
// the problem when its value is not usable.
std::optional<std::string> parseStreamOption(const std::string& option, const std::string& value,
                                             DeviceOptions& options);

// The stream options that do not fit the command; none when all do.
std::optional<std::string> checkStreamOptions(const DeviceOptions& options);

}  // namespace corvalin::device
