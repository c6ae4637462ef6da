#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/client_message.h"
#include "support/result.h"

namespace corvalin::device {

// The input commands of a script, each turned into the messages a device
// sends for that gesture. Positions and deltas are fractions of the streamed
// area, as the messages carry them.
//
//   click X Y [right] [count N]    N clicks (1 to 10), the k-th with click count k
//   down X Y [right] | up X Y [right] | move X Y
//   drag X1 Y1 X2 Y2 [steps N]      left down, N drags (1 to 1000, default 10), up
//   scroll X Y DX DY
//   key CODE down|up|press [cmd,shift,opt,ctrl]
//   type TEXT                       the rest of the line; \n and \\ escapes

bool isInputCommand(std::string_view command);

// `rest` is the line after the command word (used by `type`), `words` its
// whitespace-separated words. The error text says what the command takes.
Result<std::vector<ClientMessage>> parseInputCommand(std::string_view command, const std::vector<std::string>& words,
                                                     std::string_view rest);

// TEXT of `type`: \n becomes a line feed, \\ a backslash; any other escape
// or a trailing backslash is no text.
std::optional<std::string> unescapeTypedText(std::string_view text);

}  // namespace corvalin::device
