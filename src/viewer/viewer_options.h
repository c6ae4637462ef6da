#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "security/pairing_invite.h"
#include "support/result.h"

namespace corvalin::viewer {

// corvalin-viewer [--host H] [--port P] [--open APP|display:N] | 'corvalin://pair?…'
struct ViewerOptions {
  std::optional<std::string> host;  // a known computer's name, short fingerprint or address
  std::optional<std::uint16_t> port;
  std::optional<std::string> open;         // the app (bundle ID) or display:N to show at once
  std::optional<PairingInvite> pairing;    // pair with this link first
  std::optional<std::string> pairingLink;  // as given
  bool help = false;
  bool version = false;
};

// A malformed link is an error here, before any window opens.
Result<ViewerOptions> parseViewerOptions(const std::vector<std::string>& arguments);

extern const char* const kViewerUsage;

}  // namespace corvalin::viewer
