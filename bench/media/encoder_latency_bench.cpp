// Encode latency (submit → packet) and throughput of the video encoder on
// screen-like pictures. Usage: media_encoder_latency [seconds per case]
//   paced:   60 pictures per second, latency p50/p99 and CPU cores used
//   flat out: next picture as soon as the previous packet is back, fps and
//             CPU cores used
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "desktop_picture.h"
#include "media/video_encoder.h"

using namespace corvalin;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Case {
  int width, height;
  EncoderPreference preference;
};

void run(const Case& c, double seconds) {
  const auto pictures = bench::desktopPictures(c.width, c.height, 32);
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Clock::time_point> submitted;
  std::vector<double> latencies;
  std::size_t packets = 0, bytes = 0;
  // CPU time of the encoder's thread between two packets: on a machine
  // shared with other work this is what the latency would be on an idle core.
  std::vector<double> threadCpu;
  double lastThreadCpu = -1;
  VideoEncoderOptions options;
  options.preference = c.preference;
  auto created = VideoEncoder::create(
      c.width, c.height,
      [&](VideoPacket p) {
        const auto now = Clock::now();
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        const double cpuMs = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
        std::lock_guard lock(mutex);
        if (lastThreadCpu >= 0) threadCpu.push_back(cpuMs - lastThreadCpu);
        lastThreadCpu = cpuMs;
        if (!submitted.empty()) {
          latencies.push_back(std::chrono::duration<double, std::milli>(now - submitted.front()).count());
          submitted.pop_front();
          // CORVALIN_BENCH_SLOW=ms lists the pictures slower than that.
          static const double slow =
              std::getenv("CORVALIN_BENCH_SLOW") ? std::atof(std::getenv("CORVALIN_BENCH_SLOW")) : 0;
          if (slow > 0 && latencies.back() > slow) {
            std::printf("  slow picture %zu: %.2f ms%s\n", latencies.size() - 1, latencies.back(),
                        p.isKeyframe ? " (key frame)" : "");
          }
        }
        ++packets;
        bytes += p.avcc.size();
        arrived.notify_all();
      },
      options);
  if (!created) {
    std::printf("%dx%d: no encoder: %s\n", c.width, c.height, created.error().text.c_str());
    return;
  }
  VideoEncoder& encoder = **created;
  const int frames = static_cast<int>(seconds * 60);

  // Paced at 60 fps.
  double cpu0 = cpuSeconds();
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 16667));
    {
      std::lock_guard lock(mutex);
      submitted.push_back(Clock::now());
    }
    encoder.encode(pictures[i % pictures.size()], std::chrono::microseconds(i * 16667), i == 0);
  }
  {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(5), [&] { return submitted.empty(); });
  }
  const double pacedWall = std::chrono::duration<double>(Clock::now() - start).count();
  const double pacedCores = (cpuSeconds() - cpu0) / pacedWall;
  std::vector<double> sorted;
  std::size_t pacedBytes, pacedPackets;
  {
    std::lock_guard lock(mutex);
    sorted = latencies;
    pacedBytes = bytes;
    pacedPackets = packets;
  }
  std::sort(sorted.begin(), sorted.end());
  auto percentile = [&](double p) {
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, std::size_t(p * sorted.size()))];
  };
  const auto stats = encoder.stats();

  // Flat out.
  {
    std::lock_guard lock(mutex);
    latencies.clear();
    submitted.clear();
    threadCpu.clear();
    packets = 0;
  }
  cpu0 = cpuSeconds();
  start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    {
      std::lock_guard lock(mutex);
      submitted.push_back(Clock::now());
    }
    encoder.encode(pictures[i % pictures.size()], std::chrono::microseconds((frames + i) * 16667), false);
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(5), [&] { return packets > static_cast<std::size_t>(i); });
  }
  const double flatWall = std::chrono::duration<double>(Clock::now() - start).count();
  const double flatCores = (cpuSeconds() - cpu0) / flatWall;
  std::vector<double> cpu;
  {
    std::lock_guard lock(mutex);
    cpu = threadCpu;
  }
  std::sort(cpu.begin(), cpu.end());
  auto cpuPercentile = [&](double p) {
    return cpu.empty() ? 0 : cpu[std::min(cpu.size() - 1, std::size_t(p * cpu.size()))];
  };
  double cpuSum = 0;
  for (double v : cpu) cpuSum += v;

  if (stats.framesDropped > 0) {
    std::printf("%-8s %4dx%-4d cannot keep up with 60 fps (%llu of %d pictures dropped); latency not comparable\n",
                encoder.encoderName().c_str(), c.width, c.height, static_cast<unsigned long long>(stats.framesDropped),
                frames);
  }
  std::printf(
      "%-8s %4dx%-4d %2.0f Mbit/s | paced 60 fps: p50 %5.2f ms  p99 %5.2f ms  max %5.2f ms  %.2f cores  %zu/%d "
      "packets (%llu dropped)  %.0f kbit/frame | flat out: %5.1f fps  %.2f cores\n",
      encoder.encoderName().c_str(), c.width, c.height, double(encoder.bitRate()) / 1e6, percentile(0.5),
      percentile(0.99), sorted.empty() ? 0 : sorted.back(), pacedCores, pacedPackets, frames,
      static_cast<unsigned long long>(stats.framesDropped),
      pacedPackets ? 8.0 * double(pacedBytes) / double(pacedPackets) / 1000 : 0, double(frames) / flatWall, flatCores);
  std::printf("%-8s %4dx%-4d encoder thread CPU per picture: p50 %5.2f ms  p99 %5.2f ms  -> %.0f fps per core\n",
              encoder.encoderName().c_str(), c.width, c.height, cpuPercentile(0.5), cpuPercentile(0.99),
              cpu.empty() ? 0 : 1000.0 * double(cpu.size()) / cpuSum);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  const Case cases[] = {
      {1920, 1080, EncoderPreference::automatic}, {2560, 1440, EncoderPreference::automatic},
      {1280, 800, EncoderPreference::automatic},  {1920, 1080, EncoderPreference::hevc},
      {1280, 800, EncoderPreference::hevc},
  };
  for (const Case& c : cases) run(c, seconds);
}
