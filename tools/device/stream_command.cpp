#include "stream_command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "device/video_receiver.h"
#include "media/png_writer.h"
#include "platform/geometry.h"
#include "protocol/case_names.h"
#include "script_input.h"
#include "stream_options.h"

namespace corvalin::device {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollSlice = std::chrono::milliseconds(100);
constexpr auto kDefaultSeconds = std::chrono::seconds(5);
constexpr auto kStopWait = std::chrono::seconds(3);
constexpr long kMaxSleepMillis = 600'000;

Error scriptError(int line, const std::string& text) {
  return Error{"Usage", 2, "line " + std::to_string(line) + ": " + text};
}

std::optional<Viewport> toViewport(const std::optional<std::pair<double, double>>& size) {
  if (!size) return std::nullopt;
  return Viewport{size->first, size->second};
}

// The streaming side of one run: the connection, the video, what arrived.
class StreamRun {
 public:
  StreamRun(const DeviceOptions& options, DeviceConnection& connection, VideoReceiver& video, std::FILE* out,
            std::FILE* err, std::mutex& printLock)
      : options_(options), connection_(connection), video_(video), out_(out), err_(err), printLock_(printLock) {}

  bool streaming() const { return streaming_; }
  bool ended() const { return ended_; }
  const std::optional<std::string>& stopReason() const { return stopReason_; }
  bool everStarted() const { return everStarted_; }
  // How many streamStarted and streamStopped arrived so far.
  std::uint64_t outcomes() const { return outcomes_; }
  // How many running-application lists arrived so far, and the last one.
  std::uint64_t runningLists() const { return runningLists_; }
  const std::vector<std::string>& running() const { return running_; }
  // The computer's goodbye, once it ended the session.
  const std::optional<std::string>& goodbye() const { return goodbye_; }
  // When the last stream stopped (or the connection ended); 0 while one runs.
  std::int64_t stoppedNanos() const { return stoppedNanos_; }

  void say(const std::string& text) {
    if (options_.json) return;
    std::lock_guard guard(printLock_);
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
  }
  void complain(const std::string& text) {
    std::lock_guard guard(printLock_);
    std::fprintf(err_, "corvalin-device: %s\n", text.c_str());
  }

  bool send(const ClientMessage& message) {
    auto sent = connection_.send(message, Clock::now() + options_.timeout);
    if (!sent) complain(std::string("could not send ") + caseName(message) + ": " + sent.error().text);
    return sent.ok();
  }

  // Reads and shows what arrives until `until`, or until `done` says so.
  void pump(Clock::time_point until, const std::function<bool()>& done = {}) {
    while (!ended_ && !(done && done())) {
      const auto now = Clock::now();
      if (now >= until) return;
      if (streaming_ && video_.takeKeyframeRequest()) send(ClientMessage{ClientMessage::RequestKeyframe{}});
      auto received = connection_.next(std::min(until, now + kPollSlice));
      if (!received) {
        if (connection_.endReason()) {
          ended_ = true;
          if (streaming_) stoppedNanos_ = monotonicNanos();
          streaming_ = false;
          complain("connection ended: " + *connection_.endReason());
        }
        continue;
      }
      show(*received);
    }
  }

 private:
  void show(const Received& received) {
    if (options_.json) {
      std::lock_guard guard(printLock_);
      std::fwrite(received.json.data(), 1, received.json.size(), out_);
      std::fputc('\n', out_);
      std::fflush(out_);
    }
    if (!received.message) return;
    const auto& message = *received.message;
    if (auto* opening = message.as<ServerMessage::Opening>()) {
      say("opening " + opening->bundleID);
    } else if (auto* started = message.as<ServerMessage::StreamStarted>()) {
      streaming_ = true;
      stoppedNanos_ = 0;
      everStarted_ = true;
      ++outcomes_;
      stopReason_.reset();
      say("streamStarted " + started->bundleID + " \"" + started->title + "\" scale " + formatNumber(started->scale));
    } else if (auto* stopped = message.as<ServerMessage::StreamStopped>()) {
      streaming_ = false;
      stoppedNanos_ = monotonicNanos();
      ++outcomes_;
      stopReason_ = stopped->reason.value_or("");
      say("streamStopped " + stopped->bundleID + (stopped->reason ? ": " + *stopped->reason : std::string()));
    } else if (auto* goodbye = message.as<ServerMessage::Goodbye>()) {
      goodbye_ = goodbye->reason;
      if (streaming_) stoppedNanos_ = monotonicNanos();
      streaming_ = false;
      say("goodbye: " + goodbye->reason);
    } else if (auto* displays = message.as<ServerMessage::Displays>()) {
      say("displays (" + std::to_string(displays->displays.size()) + ")");
    } else if (auto* apps = message.as<ServerMessage::Apps>()) {
      say("apps (" + std::to_string(apps->apps.size()) + ")");
    } else if (auto* running = message.as<ServerMessage::Running>()) {
      running_ = running->bundleIDs;
      ++runningLists_;
      say("running");
    }
  }

  const DeviceOptions& options_;
  DeviceConnection& connection_;
  VideoReceiver& video_;
  std::FILE* out_;
  std::FILE* err_;
  std::mutex& printLock_;
  bool streaming_ = false;
  bool everStarted_ = false;
  bool ended_ = false;
  std::optional<std::string> stopReason_;
  std::optional<std::string> goodbye_;
  std::int64_t stoppedNanos_ = 0;
  std::uint64_t outcomes_ = 0;
  std::uint64_t runningLists_ = 0;
  std::vector<std::string> running_;
};

bool writeSnapshot(StreamRun& run, VideoReceiver& video, const std::string& path) {
  auto picture = video.lastPicture();
  if (!picture) {
    run.complain("no picture decoded for " + path);
    return false;
  }
  if (auto written = writePng(*picture, path); !written) {
    run.complain(written.error().text);
    return false;
  }
  run.say("snapshot " + path + " (" + std::to_string(picture->width) + "x" + std::to_string(picture->height) + ")");
  return true;
}

void printStats(StreamRun& run, const DeviceOptions& options, VideoReceiver& video, std::FILE* out,
                std::mutex& printLock) {
  const auto stats = video.stats();
  const auto rate = streamRate(stats, run.stoppedNanos() ? run.stoppedNanos() : monotonicNanos());
  const double fps = rate.fps;
  const double kbps = rate.kbps;
  // From sending the first open to its first decoded picture.
  const double firstMs = stats.decoded && stats.openNanos ? (stats.firstNanos - stats.openNanos) / 1e6 : -1;
  char line[512];
  if (options.json) {
    std::snprintf(line, sizeof line,
                  "{\"stats\":{\"received\":%llu,\"decoded\":%llu,\"lost\":%llu,\"fps\":%.1f,\"kbps\":%.0f,"
                  "\"first_picture_ms\":%.1f}}",
                  static_cast<unsigned long long>(stats.received), static_cast<unsigned long long>(stats.decoded),
                  static_cast<unsigned long long>(stats.lost), fps, kbps, firstMs);
    std::lock_guard guard(printLock);
    std::fprintf(out, "%s\n", line);
    std::fflush(out);
  } else {
    std::snprintf(line, sizeof line, "frames: %llu received, %llu decoded, %llu lost; %.1f fps, %.0f kbit/s",
                  static_cast<unsigned long long>(stats.received), static_cast<unsigned long long>(stats.decoded),
                  static_cast<unsigned long long>(stats.lost), fps, kbps);
    run.say(line);
  }
  if (!stats.problem.empty()) run.complain(stats.problem);
}

int runOpen(const DeviceOptions& options, StreamRun& run, VideoReceiver& video) {
  const std::string& bundleID = options.arguments.at(0);
  video.markOpen();
  if (!run.send(ClientMessage{ClientMessage::Open{bundleID, toViewport(options.viewport)}})) return 1;
  run.pump(Clock::now() + streamStartWait(options), [&] { return run.everStarted() || run.stopReason().has_value(); });
  if (!run.everStarted()) {
    if (run.stopReason()) {
      run.complain("the stream did not start: " + *run.stopReason());
    } else if (!run.ended()) {
      run.complain("no streamStarted in time");
    }
    return 1;
  }
  run.pump(Clock::now() + options.seconds.value_or(kDefaultSeconds), [&] { return !run.streaming(); });
  if (run.streaming() && run.send(ClientMessage{ClientMessage::StopStream{}})) {
    run.pump(Clock::now() + kStopWait, [&] { return !run.streaming(); });
  }
  int status = 0;
  // The computer ended the session (or it broke) before the stream was over.
  if (run.goodbye()) {
    run.complain("the computer ended the session: " + *run.goodbye());
    status = 1;
  } else if (run.ended()) {
    status = 1;
  }
  if (options.snapshot && !writeSnapshot(run, video, *options.snapshot)) status = 1;
  return status;
}

int runScript(const std::vector<ScriptStep>& steps, const DeviceOptions& options, StreamRun& run,
              VideoReceiver& video) {
  int status = 0;
  for (const auto& step : steps) {
    if (run.ended()) return 1;
    const auto& args = step.arguments;
    if (step.command == "open") {
      std::optional<Viewport> viewport;
      if (args.size() == 2) viewport = toViewport(parseViewportText(args[1]));
      // A stream that runs ends silently when the new open starts; wait for
      // this open's own outcome so that the next line acts on it.
      const auto before = run.outcomes();
      video.markOpen();
      if (!run.send(ClientMessage{ClientMessage::Open{args[0], viewport}})) return 1;
      run.pump(Clock::now() + streamStartWait(options), [&] { return run.outcomes() > before; });
    } else if (step.command == "viewport") {
      std::optional<Viewport> viewport;
      if (args[0] != "none") viewport = toViewport(parseViewportText(args[0]));
      if (!run.send(ClientMessage{ClientMessage::Viewport{viewport}})) return 1;
    } else if (step.command == "stop") {
      const bool wasStreaming = run.streaming();
      if (!run.send(ClientMessage{ClientMessage::StopStream{}})) return 1;
      if (wasStreaming) run.pump(Clock::now() + kStopWait, [&] { return !run.streaming(); });
    } else if (step.command == "keyframe") {
      if (!run.send(ClientMessage{ClientMessage::RequestKeyframe{}})) return 1;
    } else if (step.command == "sleep") {
      run.pump(Clock::now() + std::chrono::milliseconds(std::stol(args[0])));
    } else if (step.command == "waitstop") {
      // The computer ends the stream (its window closed, its screen sharing
      // stopped): what comes next acts on the stopped stream.
      run.pump(Clock::now() + std::chrono::milliseconds(std::stol(args[0])), [&] { return !run.streaming(); });
    } else if (step.command == "waitrunning") {
      // Until the computer says the application runs (it pushes the list
      // when it changes), at most MS.
      const auto before = run.runningLists();
      run.pump(Clock::now() + std::chrono::milliseconds(std::stol(args[1])), [&] {
        return run.runningLists() > before && std::ranges::find(run.running(), args[0]) != run.running().end();
      });
    } else if (step.command == "snapshot") {
      if (!writeSnapshot(run, video, args[0])) status = 1;
    } else if (step.command == "quit") {
      if (!run.send(ClientMessage{ClientMessage::Quit{args[0]}})) return 1;
    } else {
      for (const auto& message : step.messages) {
        if (!run.send(message)) return 1;
      }
    }
  }
  // What the last command caused still arrives.
  run.pump(Clock::now() + std::chrono::milliseconds(500));
  return status;
}

Result<std::string> readScript(const std::string& source) {
  if (source == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream file(source, std::ios::binary);
  if (!file) return Error{"Usage", 2, "cannot read the script " + source};
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

Result<std::vector<ScriptStep>> parseScript(const std::string& text) {
  std::vector<ScriptStep> steps;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    ScriptStep step{number, {}, {}, {}};
    if (!(words >> step.command) || step.command.starts_with("#")) continue;
    for (std::string word; words >> word;) step.arguments.push_back(word);
    const auto& args = step.arguments;
    const auto& c = step.command;
    auto wrong = [&](const std::string& what) { return scriptError(number, c + " takes " + what); };
    if (isInputCommand(c)) {
      // `type` takes the line as written after the command and one blank.
      std::string_view rest(line);
      rest.remove_prefix(std::min(rest.size(), rest.find(c) + c.size()));
      if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
      auto messages = parseInputCommand(c, args, rest);
      if (!messages) return scriptError(number, messages.error().text);
      step.messages = std::move(messages.value());
    } else if (c == "open") {
      if (args.empty() || args.size() > 2) return wrong("BUNDLE [WxH]");
      if (args.size() == 2 && !parseViewportText(args[1])) return wrong("BUNDLE [WxH] with a size like 1024x768");
    } else if (c == "viewport") {
      if (args.size() != 1 || (args[0] != "none" && !parseViewportText(args[0]))) return wrong("WxH or none");
    } else if (c == "stop" || c == "keyframe") {
      if (!args.empty()) return wrong("no arguments");
    } else if (c == "sleep" || c == "waitstop" || c == "waitrunning") {
      const bool named = c == "waitrunning";
      const std::string* text = args.size() == (named ? 2u : 1u) ? &args.back() : nullptr;
      long ms = -1;
      if (text) {
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
        if (error != std::errc() || end != text->data() + text->size()) ms = -1;
      }
      if (ms < 0 || ms > kMaxSleepMillis) {
        return wrong(named ? "BUNDLE and milliseconds from 0 to 600000" : "milliseconds from 0 to 600000");
      }
    } else if (c == "snapshot") {
      if (args.size() != 1) return wrong("FILE.png");
    } else if (c == "quit") {
      if (args.size() != 1) return wrong("BUNDLE");
    } else {
      return scriptError(number, "unknown command " + c);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

int runStreamCommand(const DeviceOptions& options, const std::function<std::unique_ptr<DeviceConnection>()>& connect,
                     std::FILE* out, std::FILE* err) {
  std::vector<ScriptStep> steps;
  if (options.command == "script") {
    auto text = readScript(options.arguments.at(0));
    if (!text) {
      std::fprintf(err, "corvalin-device: %s\n", text.error().text.c_str());
      return 2;
    }
    auto parsed = parseScript(*text);
    if (!parsed) {
      std::fprintf(err, "corvalin-device: %s\n", parsed.error().text.c_str());
      return 2;
    }
    steps = std::move(parsed.value());
  }
  std::mutex printLock;
  auto video = VideoReceiver::create(VideoReceiver::Options{options.record, options.frames, out, &printLock, {}});
  if (!video) {
    std::fprintf(err, "corvalin-device: %s\n", video.error().text.c_str());
    return 1;
  }
  auto connection = connect();
  if (!connection) return 1;
  VideoReceiver& receiver = **video;
  if (auto flow = connection->receiveDatagrams([&receiver](Bytes datagram) { receiver.receive(std::move(datagram)); });
      !flow) {
    std::fprintf(err, "corvalin-device: no video flow: %s\n", flow.error().text.c_str());
  }
  StreamRun run(options, *connection, receiver, out, err, printLock);
  const int status =
      options.command == "open" ? runOpen(options, run, receiver) : runScript(steps, options, run, receiver);
  connection->close();
  printStats(run, options, receiver, out, printLock);
  return status;
}

}  // namespace corvalin::device
