#pragma once

#include <string>

#include "support/result.h"

namespace corvalin {

// Renders `text` as a QR code for a terminal: two modules per character cell
// with Unicode half blocks, dark modules drawn in the terminal's background
// colour on a light quiet zone so phones can scan it from dark themes too.
Result<std::string> renderTerminalQR(const std::string& text);

}  // namespace corvalin
