// The encoder's options measured on recorded screen content, to choose them
// on numbers rather than on their names.
// Usage: media_encoder_options CLIP.nv12 WxH [seconds per case]
//   CLIP.nv12: raw NV12 pictures one after another (bench/media/encoder_options
//   records the busy clock window into one).
// Each case encodes the clip, cycled, paced at 60 pictures per second as the
// host's encoder is fed (a picture that is not taken in time is skipped:
// the newest wins), and prints the time from handing a picture in to its
// packet (p50/p99/max), CPU cores, size per picture and luma PSNR.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "media/video_encoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Case {
  const char* name;
  const char* preset;
  int threads;
  const char* params;  // x264-params beyond the host's own
  bool constantQuality = false;
};

// The first row is what the host does today (encoder_backend.cpp).
const Case kCases[] = {
    {"host today: ultrafast, 1 thread", "ultrafast", 1, "8x8dct=1"},
    {"ultrafast, 2 sliced threads", "ultrafast", 2, "8x8dct=1:sliced-threads=1"},
    {"ultrafast, 1 thread, 4 slices", "ultrafast", 1, "8x8dct=1:slices=4"},
    {"ultrafast, 1 thread, no 8x8dct", "ultrafast", 1, "8x8dct=0"},
    {"ultrafast, 1 thread, CABAC", "ultrafast", 1, "8x8dct=1:cabac=1"},
    {"ultrafast, 1 thread, CRF 23 capped", "ultrafast", 1, "8x8dct=1", true},
    {"superfast, 1 thread", "superfast", 1, ""},
    {"superfast, 2 sliced threads", "superfast", 2, "sliced-threads=1"},
    {"veryfast, 2 sliced threads", "veryfast", 2, "sliced-threads=1"},
};

std::vector<std::vector<std::uint8_t>> readClip(const char* path, int width, int height) {
  const std::size_t pictureBytes = std::size_t(width) * height * 3 / 2;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int i = 0; i < 600; ++i) {
    std::vector<std::uint8_t> picture(pictureBytes);
    if (!in.read(reinterpret_cast<char*>(picture.data()), std::streamsize(pictureBytes))) break;
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

struct Kept {
  int slot;
  std::vector<std::uint8_t> packet;
};

// Decoded after the timed run, so that checking the quality takes no time
// from the encoder: mean luma PSNR of the decoded pictures against the
// pictures handed in.
double lumaPsnr(const std::vector<Kept>& kept, const std::vector<std::vector<std::uint8_t>>& clip, int width,
                int height) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* d = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!d || avcodec_open2(d, codec, nullptr) < 0) return 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  double squaredError = 0;
  int compared = 0;
  for (const Kept& k : kept) {
    av_new_packet(packet, static_cast<int>(k.packet.size()));
    std::memcpy(packet->data, k.packet.data(), k.packet.size());
    if (avcodec_send_packet(d, packet) >= 0) {
      while (avcodec_receive_frame(d, picture) == 0) {
        const auto& source = clip[std::size_t(k.slot) % clip.size()];
        for (int y = 0; y < height; ++y) {
          const std::uint8_t* a = picture->data[0] + std::ptrdiff_t(y) * picture->linesize[0];
          const std::uint8_t* b = source.data() + std::size_t(y) * width;
          for (int x = 0; x < width; ++x) squaredError += double((a[x] - b[x]) * (a[x] - b[x]));
        }
        ++compared;
        av_frame_unref(picture);
      }
    }
    av_packet_unref(packet);
  }
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&d);
  const double mean = compared ? squaredError / (double(compared) * width * height) : 0;
  return mean > 0 ? 10 * std::log10(255.0 * 255.0 / mean) : 99;
}

void run(const Case& k, const std::vector<std::vector<std::uint8_t>>& clip, int width, int height, double seconds) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!c) {
    std::printf("no libx264\n");
    return;
  }
  const std::int64_t rate = corvalin::videoBitRate(width, height);
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_NV12;
  c->time_base = AVRational{1, 1000000};
  c->framerate = AVRational{60, 1};
  c->max_b_frames = 0;
  c->gop_size = 600;
  c->rc_max_rate = rate;
  c->rc_buffer_size = static_cast<int>(rate * corvalin::VideoEncoder::kBufferTime.count() / 1000);
  if (k.constantQuality) {
    av_opt_set(c->priv_data, "crf", "23", 0);
  } else {
    c->bit_rate = rate;
  }
  av_opt_set(c->priv_data, "preset", k.preset, 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "profile", "high", 0);
  if (*k.params) av_opt_set(c->priv_data, "x264-params", k.params, 0);
  c->thread_count = k.threads;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    std::printf("%-36s cannot open\n", k.name);
    avcodec_free_context(&c);
    return;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();

  std::vector<double> latencies;
  std::vector<Kept> kept;
  double bytes = 0;
  int packets = 0, skipped = 0;
  const int slots = static_cast<int>(seconds * 60);
  const double cpu0 = cpuSeconds();
  const auto start = Clock::now();
  for (int slot = 0; slot < slots; ++slot) {
    const auto due = start + std::chrono::microseconds(slot * 16667);
    if (Clock::now() > due + std::chrono::microseconds(16667)) {
      ++skipped;  // still busy with an older picture: this one is never taken
      continue;
    }
    std::this_thread::sleep_until(due);
    const auto& picture = clip[std::size_t(slot) % clip.size()];
    av_frame_make_writable(frame);
    for (int y = 0; y < height; ++y) {
      std::memcpy(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0], picture.data() + std::size_t(y) * width,
                  std::size_t(width));
    }
    const std::uint8_t* uv = picture.data() + std::size_t(width) * height;
    for (int y = 0; y < height / 2; ++y) {
      std::memcpy(frame->data[1] + std::ptrdiff_t(y) * frame->linesize[1], uv + std::size_t(y) * width,
                  std::size_t(width));
    }
    frame->pts = slot * 16667;
    frame->pict_type = slot == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const auto handedIn = Clock::now();
    if (avcodec_send_frame(c, frame) < 0) break;
    while (avcodec_receive_packet(c, packet) == 0) {
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - handedIn).count());
      bytes += packet->size;
      ++packets;
      kept.push_back({slot, std::vector<std::uint8_t>(packet->data, packet->data + packet->size)});
      av_packet_unref(packet);
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cores = (cpuSeconds() - cpu0) / wall;
  const double psnr = lumaPsnr(kept, clip, width, height);
  std::printf(
      "%-36s p50 %6.2f  p99 %6.2f  max %6.2f ms  %5.2f cores  %6.1f kbit/picture  Y-PSNR %5.2f dB  %d/%d skipped\n",
      k.name, percentile(latencies, 0.5), percentile(latencies, 0.99),
      latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()), cores,
      packets ? 8 * bytes / packets / 1000 : 0, psnr, skipped, slots);
  std::fflush(stdout);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0;
  if (argc < 3 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 2 || height < 2 || width % 2 ||
      height % 2) {
    std::fprintf(stderr, "usage: media_encoder_options CLIP.nv12 WxH [seconds per case]\n");
    return 2;
  }
  const double seconds = argc > 3 ? std::atof(argv[3]) : 10;
  const auto clip = readClip(argv[1], width, height);
  if (clip.empty()) {
    std::fprintf(stderr, "media_encoder_options: no whole %dx%d NV12 picture in %s\n", width, height, argv[1]);
    return 1;
  }
  av_log_set_level(AV_LOG_ERROR);
  std::printf("%zu pictures of %dx%d, %.0f s per case, %.0f Mbit/s cap\n", clip.size(), width, height, seconds,
              double(corvalin::videoBitRate(width, height)) / 1e6);
  for (const Case& k : kCases) run(k, clip, width, height, seconds);
}
