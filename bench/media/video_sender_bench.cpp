// CPU cost of packetizing and sending one 1 MB key frame.
#include <benchmark/benchmark.h>

#include "media/video_sender.h"

using namespace corvalin;

namespace {

// A flow that takes each datagram and completes it at once, like a
// transport that queued it.
class DiscardingFlow final : public DatagramFlow {
 public:
  std::optional<std::size_t> usableDatagramFrameSize() const override { return 1350; }
  void send(Bytes datagram, SendCompletion completion) override {
    benchmark::DoNotOptimize(datagram.data());
    completion(std::nullopt);
  }
  void setReceiveHandler(std::function<void(Bytes)>) override {}
  void cancel() override {}
};

void BM_SendOneMegabyteKeyframe(benchmark::State& state) {
  VideoPacket packet;
  packet.isKeyframe = true;
  packet.parameterSets = {Bytes(25, 0x67), Bytes(5, 0x68)};
  const std::size_t unit = 1'000'000;
  packet.avcc = {0, 0x0F, 0x42, 0x40};
  packet.avcc.resize(4 + unit, 0x65);
  auto sender = VideoSender::create(std::make_shared<DiscardingFlow>());
  for (auto _ : state) sender->send(packet);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.avcc.size()));
  state.counters["datagrams"] = double((packet.avcc.size() + 32 + 1339) / 1340);
}
BENCHMARK(BM_SendOneMegabyteKeyframe)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
