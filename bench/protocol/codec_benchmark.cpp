// Control-message codec speed. Targets: decode of a typical `mouse` and
// encode of `streamStarted` at >= 1,000,000 messages/s on one core; an
// `apps` list of 150 apps with 16 KiB icons (~3.3 MB of JSON) encoded in
// <= 10 ms and decoded in <= 25 ms.
#include <benchmark/benchmark.h>

#include <random>

#include "protocol/message_codec.h"
#include "support/base64.h"

namespace corvalin {
namespace {

ServerMessage makeApps() {
  std::mt19937 random(7);
  ServerMessage::Apps apps;
  for (int i = 0; i < 150; ++i) {
    AppInfo app;
    app.bundleID = "org.example.Application" + std::to_string(i);
    app.name = "Application " + std::to_string(i);
    app.isRunning = i % 3 == 0;
    Bytes icon(16 * 1024);
    for (auto& byte : icon) byte = static_cast<std::uint8_t>(random());
    app.icon = std::move(icon);
    apps.apps.push_back(std::move(app));
  }
  return apps;
}

void BM_DecodeMouse(benchmark::State& state) {
  Bytes json = toBytes(R"({"mouse":{"action":"drag","button":"left","x":0.4375,"y":0.61328125,"clickCount":1}})");
  MessageDecoder decoder;
  for (auto _ : state) {
    auto message = decoder.decodeClientMessage(json);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeMouse);

void BM_EncodeStreamStarted(benchmark::State& state) {
  ServerMessage message = ServerMessage::StreamStarted{"org.gnome.TextEditor", "Untitled Document 1 - Text Editor", 2};
  MessageEncoder encoder;
  for (auto _ : state) {
    auto bytes = encoder.encode(message);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeStreamStarted);

void BM_EncodeApps(benchmark::State& state) {
  ServerMessage message = makeApps();
  MessageEncoder encoder;
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = encoder.encode(message);
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["json_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodeApps)->Unit(benchmark::kMillisecond);

void BM_DecodeApps(benchmark::State& state) {
  Bytes json = *MessageEncoder().encode(makeApps());
  MessageDecoder decoder;
  for (auto _ : state) {
    auto message = decoder.decodeServerMessage(json);
    if (!message) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_DecodeApps)->Unit(benchmark::kMillisecond);

void BM_Base64Encode16KiB(benchmark::State& state) {
  Bytes icon(16 * 1024, 0x5A);
  std::string text(base64::encodedLength(icon.size()), '\0');
  for (auto _ : state) {
    base64::encode(icon, text.data());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * icon.size()));
}
BENCHMARK(BM_Base64Encode16KiB);

void BM_Base64Decode16KiB(benchmark::State& state) {
  std::string text = base64::encode(Bytes(16 * 1024, 0x5A));
  for (auto _ : state) {
    auto bytes = base64::decode(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 16 * 1024));
}
BENCHMARK(BM_Base64Decode16KiB);

}  // namespace
}  // namespace corvalin

BENCHMARK_MAIN();
