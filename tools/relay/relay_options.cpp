#include "relay_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace corvalin::relay {

const char* const kRelayUsage =
    "usage: corvalin-relay --listen ADDR:PORT --to ADDR:PORT [options]\n"
    "  A UDP relay between a device and a host with a seeded, reproducible\n"
    "  impairment, the same profile each way (each with its own dice).\n"
    "  --seed N              dice (default 1)\n"
    "  --delay MS            one-way delay\n"
    "  --jitter MS           uniform extra in [-MS, +MS]\n"
    "  --loss PCT            random loss\n"
    "  --burst-loss PCT      bursty loss (Gilbert-Elliott), long-run share\n"
    "  --burst-length A-B    packets per burst (default 3-10)\n"
    "  --rate MBIT           bottleneck in Mbit/s\n"
    "  --queue MS            the bottleneck's queue, in time (default 50)\n"
    "  --reorder PCT         share of packets held back by --reorder-delay\n"
    "  --reorder-delay MS    (default 10)\n"
    "  --outage AT+MS        nothing passes from AT for MS (repeatable)\n"
    "  --rebind-at MS        later packets to the host leave from a new port\n"
    "  --rebind-address ADDR ... and this address (for instance 127.0.0.2)\n"
    "  --duration S          ends after S seconds (default 3600, at most 86400)\n"
    "  --max-packets N       ends after N packets (default 50000000)\n"
    "  --stats FILE          counters as JSON when it ends\n"
    "Prints \"listening ADDR:PORT\" once ready (port 0 picks a free one), then\n"
    "\"started NS\": when the links began on CLOCK_MONOTONIC.\n";

namespace {

Error usageError(std::string text) {
  return Error{"relay", 2, std::move(text)};
}

}  // namespace

std::optional<SocketAddressText> parseAddress(const std::string& text) {
  SocketAddressText out;
  std::string host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = std::string_view(text).substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = std::string_view(text).substr(colon + 1);
    if (host.find(':') != std::string::npos) return std::nullopt;  // IPv6 goes in brackets
  }
  unsigned value = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(value));
    out.length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(value));
    out.length = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  return out;
}

std::string formatAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

Result<RelayOptions> parseRelayOptions(const std::vector<std::string>& words) {
  RelayOptions options;
  bool haveListen = false, haveUpstream = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& option = words[i];
    if (i + 1 >= words.size()) return usageError(option + " needs a value");
    const std::string& value = words[++i];
    auto bad = [&](const char* what) { return usageError(option + " takes " + what + ", not \"" + value + "\""); };
    auto& p = options.profile;
    if (option == "--listen" || option == "--to") {
      auto address = parseAddress(value);
      if (!address) return bad("a numeric ADDR:PORT");
      (option == "--listen" ? options.listen : options.upstream) = *address;
      (option == "--listen" ? haveListen : haveUpstream) = true;
    } else if (option == "--seed") {
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.seed);
      if (error != std::errc() || end != value.data() + value.size()) return bad("a whole number");
    } else if (option == "--delay" || option == "--jitter" || option == "--queue" || option == "--reorder-delay" ||
               option == "--rebind-at") {
      auto ms = parseMilliseconds(value);
      if (!ms) return bad("milliseconds");
      if (option == "--delay") p.delay = *ms;
      if (option == "--jitter") p.jitter = *ms;
      if (option == "--queue") p.queueLimit = *ms;
      if (option == "--reorder-delay") p.reorderDelay = *ms;
      if (option == "--rebind-at") options.rebindAt = *ms;
    } else if (option == "--loss" || option == "--burst-loss" || option == "--reorder") {
      auto share = parsePercent(value);
      if (!share) return bad("a percentage from 0 to 100");
      if (option == "--loss") p.lossRate = *share;
      if (option == "--burst-loss") p.burstLossRate = *share;
      if (option == "--reorder") p.reorderRate = *share;
    } else if (option == "--burst-length") {
      auto range = parseRange(value);
      if (!range) return bad("A-B packets, 1 <= A <= B");
      p.burstMin = range->first;
      p.burstMax = range->second;
    } else if (option == "--rate") {
      auto ms = parseMilliseconds(value);  // a plain non-negative number
      if (!ms || ms->count() == 0) return bad("Mbit/s above 0");
      p.rateBitsPerSecond = std::chrono::duration<double, std::milli>(*ms).count() * 1e6;
    } else if (option == "--outage") {
      auto outage = parseOutage(value);
      if (!outage) return bad("AT+MS");
      p.outages.push_back(*outage);
    } else if (option == "--rebind-address") {
      auto address = parseAddress(value + ":0");
      if (!address) return bad("a numeric address");
      options.rebindAddress = *address;
    } else if (option == "--duration") {
      auto ms = parseMilliseconds(value);
      // Read as milliseconds, meant as seconds.
      if (!ms || ms->count() == 0 || *ms > std::chrono::milliseconds(86400))
        return bad("seconds from above 0 to 86400");
      options.maxDuration = *ms * 1000;
    } else if (option == "--max-packets") {
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.maxPackets);
      if (error != std::errc() || end != value.data() + value.size() || options.maxPackets == 0) {
        return bad("a whole number above 0");
      }
    } else if (option == "--stats") {
      options.statsPath = value;
    } else {
      return usageError("unknown option " + option);
    }
  }
  if (!haveListen || !haveUpstream) return usageError("--listen and --to are required");
  if (options.rebindAddress && options.rebindAddress->storage.ss_family != options.upstream.storage.ss_family) {
    return usageError("--rebind-address must be of the same family as --to");
  }
  return options;
}

}  // namespace corvalin::relay
