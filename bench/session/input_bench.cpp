// The session's share of input latency: a framed `mouse` (or `text`)
// message handed to an admitted, streaming session until the event reaches
// the input sink, in one thread with the virtual runtime. Target of the
// whole path (with the X server): p50 <= 1 ms per mouse message when the
// window is in front; 1,000 typed characters <= 200 ms. What this measures
// must be a small part of that.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "catalog/fake_workspace.h"
#include "fake_input_sink.h"
#include "fake_window_system.h"
#include "media/fake_capture_source.h"
#include "media/recording_encoder.h"
#include "protocol/fake_connection_group.h"
#include "protocol/message_codec.h"
#include "session/client_session.h"
#include "session/fake_session_environment.h"
#include "session/stream_controller.h"
#include "virtual_runtime.h"

namespace corvalin {
namespace {

using namespace corvalin::testing;

Bytes frame(const Bytes& payload) {
  Bytes out(5 + payload.size());
  out[0] = 1;
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(payload.size() >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 5);
  return out;
}

Bytes framed(const ClientMessage& message) {
  return frame(MessageEncoder().encode(message).value());
}

// An admitted session streaming one window that is in front, and the
// device's end of its control stream.
class StreamingSession {
 public:
  StreamingSession() {
    // The session logs its stream start; keep that out of the user's files.
    ::setenv("XDG_STATE_HOME", "/tmp", 0);
    windows->setScreens({Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1, "screen"}});
    windows->addWindow(fakeWindow(100, 42, {100, 100, 1000, 700}, "notes.txt"));
    // Other windows behind it, as on a desktop.
    for (std::uint32_t i = 0; i < 20; ++i) windows->addWindow(fakeWindow(200 + i, 500 + i, {0, 0, 800, 600}));
    capture->content.displays = {{1, {0, 0, 1920, 1080}, 1}};
    capture->content.applications = {{42}};
    workspace->setInstalled({WorkspaceApp{"org.example.Editor", "Editor", "/usr/share/applications/e.desktop", {}}});
    workspace->setRunning({RunningApp{42, WorkspaceApp{"org.example.Editor", "Editor", "/usr/bin/editor", {}}}});
    environment->platform = SessionPlatform{workspace, windows, capture, nullptr, nullptr, sink, encoders.factory()};
    session = ClientSession::create(group, environment, runtime.runtime());
    session->start();
    runtime.runUntilIdle();
    group->reportState(ConnectionState::ready);
    runtime.runUntilIdle();
    Fingerprint fingerprint{};
    session->begin(fingerprint, true);
    runtime.runUntilIdle();
    device = group->openPeerStream();
    device->start(deviceQueue);
    send(ClientMessage::Hello{"Bench", 7});
    session->admit();
    runtime.runUntilIdle();
    send(ClientMessage::Open{"org.example.Editor", std::nullopt});
    sink->clear();  // the release of the (empty) stream before the open
  }

  void send(const ClientMessage& message) { sendBytes(framed(message)); }
  void sendBytes(const Bytes& bytes) {
    device->send(bytes, nullptr);
    runtime.runUntilIdle();
  }
  bool streaming() { return session->streaming().streamer() != nullptr; }

  VirtualRuntime runtime;
  QueuePtr deviceQueue = runtime.makeSerialQueue("device");
  std::shared_ptr<FakeConnectionGroup> group = std::make_shared<FakeConnectionGroup>();
  std::shared_ptr<FakeSessionEnvironment> environment = std::make_shared<FakeSessionEnvironment>();
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<FakeCaptureSource> capture = std::make_shared<FakeCaptureSource>();
  std::shared_ptr<FakeInputSink> sink = std::make_shared<FakeInputSink>();
  RecordingEncoders encoders;
  ClientSession::Ptr session;
  std::shared_ptr<MemoryStream> device;
};

void BM_MouseMoveToSink(benchmark::State& state) {
  StreamingSession s;
  if (!s.streaming()) return state.SkipWithError("no stream");
  const Bytes move = framed(ClientMessage::Mouse{MouseAction::move, MouseButton::left, 0.4375, 0.61328125, 0});
  for (auto _ : state) {
    s.sendBytes(move);
    if (s.sink->events().size() > 4096) s.sink->clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MouseMoveToSink);

// A press checks the frontmost application and the window under the point.
void BM_MouseClickToSink(benchmark::State& state) {
  StreamingSession s;
  if (!s.streaming()) return state.SkipWithError("no stream");
  const Bytes down = framed(ClientMessage::Mouse{MouseAction::down, MouseButton::left, 0.5, 0.5, 1});
  const Bytes up = framed(ClientMessage::Mouse{MouseAction::up, MouseButton::left, 0.5, 0.5, 1});
  for (auto _ : state) {
    s.sendBytes(down);
    s.sendBytes(up);
    if (s.sink->events().size() > 4096) s.sink->clear();
  }
  if (s.sink->events().empty()) state.SkipWithError("nothing posted");
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MouseClickToSink);

void BM_TypeThousandCharacters(benchmark::State& state) {
  StreamingSession s;
  if (!s.streaming()) return state.SkipWithError("no stream");
  std::string text;
  for (int i = 0; i < 1000; ++i) text += i % 50 == 49 ? std::string("\n") : std::string(i % 7 ? "a" : "\xC3\xA9");
  const Bytes message = framed(ClientMessage::Text{text});
  for (auto _ : state) {
    s.sendBytes(message);
    if (s.sink->events().size() != 2000) return state.SkipWithError("not every character was typed");
    s.sink->clear();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TypeThousandCharacters);

}  // namespace
}  // namespace corvalin

BENCHMARK_MAIN();
