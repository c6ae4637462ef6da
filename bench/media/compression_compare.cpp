// Bits per frame at equal quality: our encoder against
//   ffmpeg -c:v libx264 -preset ultrafast -tune zerolatency
// on the same screen-like input. Both outputs are measured the same way
// (file size of the raw stream; PSNR of the stream decoded by ffmpeg
// against the NV12 source). ffmpeg runs at several bit rates; its bits at our PSNR are
// interpolated (linear in log bits).
// Usage: media_compression_compare [width height frames]
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_picture.h"
#include "media/annex_b_writer.h"
#include "media/video_encoder.h"

using namespace corvalin;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
  return output;
}

struct Point {
  double bitsPerFrame;
  double psnr;
};

// Decodes the stream with ffmpeg to raw NV12 and compares it frame by
// frame with the source (PSNR of the mean squared error over all samples).
Point measure(const fs::path& stream, const fs::path& source, int w, int h, int frames) {
  const fs::path decoded = stream.string() + ".nv12";
  run("ffmpeg -v error -y -i '" + stream.string() + "' -f rawvideo -pix_fmt nv12 '" + decoded.string() + "'");
  std::ifstream a(source, std::ios::binary), b(decoded, std::ios::binary);
  const std::size_t frameSize = static_cast<std::size_t>(w) * h * 3 / 2;
  std::vector<char> fa(frameSize), fb(frameSize);
  double squared = 0;
  std::size_t samples = 0;
  for (int f = 0; f < frames && a.read(fa.data(), frameSize) && b.read(fb.data(), frameSize); ++f) {
    for (std::size_t i = 0; i < frameSize; ++i) {
      const double d = double(static_cast<unsigned char>(fa[i])) - double(static_cast<unsigned char>(fb[i]));
      squared += d * d;
    }
    samples += frameSize;
  }
  fs::remove(decoded);
  const double psnr = samples ? 10 * std::log10(255.0 * 255.0 / std::max(squared / double(samples), 1e-10)) : 0;
  return {8.0 * double(fs::file_size(stream)) / frames, psnr};
}

}  // namespace

int main(int argc, char** argv) {
  const int w = argc > 3 ? std::atoi(argv[1]) : 1920;
  const int h = argc > 3 ? std::atoi(argv[2]) : 1080;
  const int frames = argc > 3 ? std::atoi(argv[3]) : 60;
  const fs::path folder = fs::temp_directory_path() / ("corvalin-compare-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path source = folder / "source.nv12";

  const auto pictures = bench::desktopPictures(w, h, frames);
  {
    std::ofstream file(source, std::ios::binary);
    for (const auto& p : pictures) {
      for (int y = 0; y < h; ++y) file.write(reinterpret_cast<const char*>(p.luma() + y * p.lumaStride()), w);
      for (int y = 0; y < h / 2; ++y) file.write(reinterpret_cast<const char*>(p.chroma() + y * p.chromaStride()), w);
    }
  }

  const std::int64_t b = videoBitRate(w, h);
  std::vector<Point> ours;
  for (const std::int64_t rate : {b / 4, b / 2, b}) {
    const fs::path stream = folder / ("ours-" + std::to_string(rate) + ".h264");
    auto writer = AnnexBWriter::open(stream);
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    VideoEncoderOptions options;
    options.preference = EncoderPreference::h264;
    options.bitRate = rate;
    auto encoder = VideoEncoder::create(
        w, h,
        [&](VideoPacket p) {
          std::lock_guard lock(mutex);
          (void)(*writer)->write(p);
          ++count;
          arrived.notify_all();
        },
        options);
    if (!encoder || !writer) return 1;
    for (int i = 0; i < frames; ++i) {
      (*encoder)->encode(pictures[i], std::chrono::microseconds(i * 16667), i == 0);
      std::unique_lock lock(mutex);
      arrived.wait(lock, [&] { return count > i; });
    }
    encoder->reset();
    writer->reset();
    ours.push_back(measure(stream, source, w, h, frames));
    std::printf("ours   (%s) %5.1f Mbit/s: %8.0f bits/frame  PSNR %.2f dB\n", "libx264", double(rate) / 1e6,
                ours.back().bitsPerFrame, ours.back().psnr);
  }

  std::vector<Point> reference;
  for (const double mbit : {1.0, 2.0, 4.0, 8.0, 16.0, 24.0, 32.0}) {
    const fs::path stream = folder / ("ffmpeg-" + std::to_string(int(mbit)) + ".h264");
    run("ffmpeg -hide_banner -nostats -y -f rawvideo -pix_fmt nv12 -s " + std::to_string(w) + "x" + std::to_string(h) +
        " -framerate 60 -i '" + source.string() + "' -c:v libx264 -preset ultrafast -tune zerolatency -b:v " +
        std::to_string(int(mbit * 1e6)) + " '" + stream.string() + "'");
    reference.push_back(measure(stream, source, w, h, frames));
    std::printf("ffmpeg ultrafast zerolatency %5.1f Mbit/s: %8.0f bits/frame  PSNR %.2f dB\n", mbit,
                reference.back().bitsPerFrame, reference.back().psnr);
  }

  for (const Point& p : ours) {
    for (std::size_t i = 0; i + 1 < reference.size(); ++i) {
      const Point& a = reference[i];
      const Point& c = reference[i + 1];
      if (p.psnr < std::min(a.psnr, c.psnr) || p.psnr > std::max(a.psnr, c.psnr) || a.psnr == c.psnr) continue;
      const double t = (p.psnr - a.psnr) / (c.psnr - a.psnr);
      const double bits =
          std::exp(std::log(a.bitsPerFrame) + t * (std::log(c.bitsPerFrame) - std::log(a.bitsPerFrame)));
      std::printf("at %.2f dB: ours %.0f bits/frame, ffmpeg %.0f bits/frame (ours %+.1f %%)\n", p.psnr, p.bitsPerFrame,
                  bits, 100.0 * (p.bitsPerFrame / bits - 1));
      break;
    }
  }
  fs::remove_all(folder);
}
