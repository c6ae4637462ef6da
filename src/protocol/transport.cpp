#include "protocol/transport.h"

#include <arpa/inet.h>

namespace corvalin {

const char* toString(ConnectionState state) {
  switch (state) {
    case ConnectionState::setup:
      return "setup";
    case ConnectionState::preparing:
      return "preparing";
    case ConnectionState::ready:
      return "ready";
    case ConnectionState::waiting:
      return "waiting";
    case ConnectionState::failed:
      return "failed";
    case ConnectionState::cancelled:
      return "cancelled";
  }
  return "unknown";
}

std::string Endpoint::hostText() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (auto* v4 = std::get_if<IPv4>(&host)) {
    inet_ntop(AF_INET, v4->data(), text, sizeof text);
    return text;
  }
  if (auto* v6 = std::get_if<IPv6>(&host)) {
    inet_ntop(AF_INET6, v6->data(), text, sizeof text);
    return text;
  }
  return std::get<std::string>(host);
}

}  // namespace corvalin
