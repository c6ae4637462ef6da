#include <benchmark/benchmark.h>

#include "memory_secret_store.h"
#include "security/device_identity.h"
#include "security/paired_device.h"
#include "security/pairing_invite.h"
#include "security/pairing_proof.h"
#include "security/peer_verification.h"

namespace corvalin {
namespace {

// The work each TLS handshake adds on the QUIC I/O thread.
void BM_VerifyPeer(benchmark::State& state) {
  testing::MemorySecretStore store;
  auto identity = createIdentity(store).value();
  const std::vector<Bytes> chain = {identity->certificateDer()};
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(verifyPeer(chain, now));
}
BENCHMARK(BM_VerifyPeer);

void BM_CreateIdentity(benchmark::State& state) {
  testing::MemorySecretStore store;
  for (auto _ : state) benchmark::DoNotOptimize(createIdentity(store));
}
BENCHMARK(BM_CreateIdentity);

void BM_VerifyPairingProof(benchmark::State& state) {
  PairingSecret secret{};
  Fingerprint device{}, server{};
  const Bytes proof = makePairingProof(secret, device, server);
  for (auto _ : state) benchmark::DoNotOptimize(verifyPairingProof(proof, secret, device, server));
}
BENCHMARK(BM_VerifyPairingProof);

void BM_ParsePairingLink(benchmark::State& state) {
  PairingInvite invite;
  invite.serverName = "Ann’s computer";
  invite.hosts = {"192.168.1.20", "10.0.0.7"};
  const std::string link = linkURL(invite);
  for (auto _ : state) benchmark::DoNotOptimize(parsePairingLink(link));
}
BENCHMARK(BM_ParsePairingLink);

// Decoding a list of 100 paired devices (the store's start-up read).
void BM_DecodePairedDevices(benchmark::State& state) {
  std::vector<PairedDevice> devices(100);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    devices[i].fingerprint.fill(static_cast<std::uint8_t>(i));
    devices[i].name = "device " + std::to_string(i);
    devices[i].pairedAt = std::chrono::system_clock::now();
  }
  const std::string json = encodePairedDevices(devices);
  for (auto _ : state) benchmark::DoNotOptimize(decodePairedDevices(json));
}
BENCHMARK(BM_DecodePairedDevices);

}  // namespace
}  // namespace corvalin

BENCHMARK_MAIN();
