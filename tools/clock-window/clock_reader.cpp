// corvalin-clock-reader --size WxH (--frames FRAMES.jsonl | --live) [--origin X,Y | --find] [--scale S] [--each]
//     < grey frames
//
// Glass-to-glass latency from a recorded stream of corvalin-clock-window:
// standard input carries the recording's pictures as 8-bit grey frames
// (ffmpeg -i stream.h264 -f rawvideo -pix_fmt gray -), FRAMES.jsonl the
// `corvalin-device --json --frames` lines with each picture's decode time.
// With --find the stamp's place is looked for in each picture until found
// (1:1; for a capture whose window frame is not openbox's). With --live the pictures are timed as they arrive on
// standard input (for a decoder that writes each picture as soon as it has it, as the ffmpeg comparison does). Each
// painted time stamp is counted once, at the first picture showing it. Prints one JSON object: p50/p90/p99 in ms, new
// frames per second, counts (and the device's receive and decode times when the lines carry them, and painted → first
// datagram on the device: the host's whole part), p50/p99 again without the first second of pictures (steady_*); with
// --each also one line per new frame on standard error: picture index, latency in ms, the painted time (to look at a
// tail in order).

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clock_pattern.h"

namespace {

std::optional<long long> field(const std::string& line, const char* name) {
  const std::string key = std::string("\"") + name + "\":";
  const auto at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoll(line.c_str() + at + key.size(), nullptr, 10);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * (values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0;
  double originX = 1, originY = 20, scale = 1;  // openbox's frame: 1 px left, 20 px title bar
  std::string framesPath;
  bool live = false, each = false, find = false;
  auto isFlag = [](const std::string& word) { return word == "--live" || word == "--each" || word == "--find"; };
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--live") live = true;
    if (std::string(argv[i]) == "--each") each = true;
    if (std::string(argv[i]) == "--find") find = true;
  }
  for (int i = 1; i + 1 < argc; i += (isFlag(argv[i]) ? 1 : 2)) {
    const std::string word = argv[i];
    if (isFlag(word)) continue;
    const char* value = argv[i + 1];
    if (word == "--size") {
      std::sscanf(value, "%dx%d", &width, &height);
    } else if (word == "--origin") {
      std::sscanf(value, "%lf,%lf", &originX, &originY);
    } else if (word == "--scale") {
      scale = std::atof(value);
    } else if (word == "--frames") {
      framesPath = value;
    }
  }
  if (width <= 0 || height <= 0 || (framesPath.empty() && !live)) {
    std::fprintf(stderr,
                 "usage: corvalin-clock-reader --size WxH (--frames FRAMES.jsonl | --live) [--origin X,Y | --find] "
                 "[--scale S] [--each]\n");
    return 2;
  }
  std::map<long long, long long> decodedAt;  // picture index → decode time (ns)
  std::map<long long, long long> arrivedAt;  // picture index → its first datagram (ns)
  // The device's own stages, from the lines that carry them: receive (first
  // → last datagram of a frame) and decode.
  std::vector<double> receiving, decoding;
  std::ifstream lines(framesPath);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("{\"frame\"") != 0) continue;
    auto index = field(line, "index");
    auto decoded = field(line, "decoded");
    if (index && decoded) decodedAt[*index] = *decoded;
    auto received = field(line, "received");
    auto first = field(line, "first");
    if (index && first) arrivedAt[*index] = *first;
    auto decodeStart = field(line, "decodeStart");
    if (received && first) receiving.push_back((*received - *first) / 1e6);
    if (decoded && decodeStart) decoding.push_back((*decoded - *decodeStart) / 1e6);
  }

  std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height);
  std::vector<double> latencies;
  std::vector<double> arrivals;        // painted → first datagram on the device: all the host's part
  std::vector<long long> decodeTimes;  // of each latency's picture (ns)
  std::optional<std::uint64_t> lastPainted;
  long long index = 0, unreadable = 0, repeats = 0;
  long long firstDecode = 0, lastDecode = 0;
  while (std::fread(picture.data(), 1, picture.size(), stdin) == picture.size()) {
    const long long n = index++;
    if (live) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      decodedAt[n] = static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    if (find) {
      // A stamp painted in the last hour, up to now.
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const auto nowNanos = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
      const std::uint64_t hour = 3'600'000'000'000ULL;
      if (const auto origin = corvalin::clock_pattern::locate(picture.data(), width, height, width,
                                                              nowNanos > hour ? nowNanos - hour : 0, nowNanos)) {
        originX = origin->x;
        originY = origin->y;
        find = false;
      } else {
        ++unreadable;
        continue;
      }
    }
    auto painted = corvalin::clock_pattern::read(picture.data(), width, height, width, originX, originY, scale);
    if (!painted) {
      ++unreadable;
      continue;
    }
    if (lastPainted && *painted == *lastPainted) {
      ++repeats;
      continue;
    }
    lastPainted = painted;
    auto decoded = decodedAt.find(n);
    if (decoded == decodedAt.end()) continue;
    latencies.push_back((decoded->second - static_cast<long long>(*painted)) / 1e6);
    decodeTimes.push_back(decoded->second);
    if (auto arrived = arrivedAt.find(n); arrived != arrivedAt.end()) {
      arrivals.push_back((arrived->second - static_cast<long long>(*painted)) / 1e6);
    }
    if (each) std::fprintf(stderr, "%lld %.2f %llu\n", n, latencies.back(), static_cast<unsigned long long>(*painted));
    if (!firstDecode) firstDecode = decoded->second;
    lastDecode = decoded->second;
  }
  const double span = (lastDecode - firstDecode) / 1e9;
  // The same once the stream runs: frames decoded a second or more after
  // the first (a stream's first pictures wait for its encoder and decoder
  // to start).
  std::vector<double> steady;
  for (std::size_t i = 0; i < latencies.size(); ++i) {
    if (decodeTimes[i] - firstDecode >= 1'000'000'000LL) steady.push_back(latencies[i]);
  }
  std::printf(
      "{\"pictures\":%lld,\"new\":%zu,\"repeats\":%lld,\"unreadable\":%lld,\"p50_ms\":%.1f,\"p90_ms\":%.1f,"
      "\"p99_ms\":%.1f,\"new_fps\":%.1f,\"receive_p50_ms\":%.2f,\"receive_p99_ms\":%.2f,\"decode_p50_ms\":%.2f,"
      "\"decode_p99_ms\":%.2f,\"arrive_p50_ms\":%.2f,\"arrive_p99_ms\":%.2f,\"steady_p50_ms\":%.1f,"
      "\"steady_p99_ms\":%.1f}\n",
      index, latencies.size(), repeats, unreadable, percentile(latencies, 0.5), percentile(latencies, 0.9),
      percentile(latencies, 0.99), span > 0 ? (latencies.size() - 1) / span : 0.0, percentile(receiving, 0.5),
      percentile(receiving, 0.99), percentile(decoding, 0.5), percentile(decoding, 0.99), percentile(arrivals, 0.5),
      percentile(arrivals, 0.99), percentile(steady, 0.5), percentile(steady, 0.99));
  return latencies.empty() ? 1 : 0;
}
