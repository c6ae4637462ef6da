// listApps on a generated tree of 150 applications (half SVG, half PNG
// icons): the first call (renders every icon), the cached call, the size of
// the `apps` message, and the PNG encoder settings compared on the same
// icons.
//
// Usage: catalog_bench [apps=150]

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>
#include <stdlib.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_tree.h"
#include "catalog/app_catalog.h"
#include "platform/linux/icon_image.h"
#include "platform/linux/icon_theme.h"
#include "platform/linux/linux_workspace.h"
#include "protocol/message_codec.h"

namespace fs = std::filesystem;
using namespace corvalin;
using namespace corvalin::linux_backend;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the whole process (all threads), in ms: the machine running
// this may be shared, and wall times then grow with the others' load.
double cpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::shared_ptr<LinuxWorkspace> makeWorkspace(const fs::path& root) {
  LinuxWorkspace::Options options;
  options.applicationFolders = [root] { return std::vector<fs::path>{root / "applications"}; };
  options.iconFolders = [root] { return IconFolders{{root / "icons"}, {}}; };
  options.iconTheme = [] { return std::string("hicolor"); };
  return std::make_shared<LinuxWorkspace>(nullptr, options);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150;
  char pattern[] = "/tmp/corvalin-catalog-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  bench::writeBenchTree(root, count);

  // First call: a fresh workspace and catalog each round, icons rendered.
  std::vector<double> first, firstCPU;
  std::vector<AppInfo> apps;
  for (int round = 0; round < 5; ++round) {
    AppCatalog catalog(makeWorkspace(root), {});
    auto start = Clock::now();
    double cpuStart = cpuMilliseconds();
    apps = catalog.listApps();
    first.push_back(milliseconds(Clock::now() - start));
    firstCPU.push_back(cpuMilliseconds() - cpuStart);
  }
  AppCatalog catalog(makeWorkspace(root), {});
  (void)catalog.listApps();
  std::vector<double> cached, cachedCPU;
  for (int round = 0; round < 30; ++round) {
    auto start = Clock::now();
    double cpuStart = cpuMilliseconds();
    auto again = catalog.listApps();
    cached.push_back(milliseconds(Clock::now() - start));
    cachedCPU.push_back(cpuMilliseconds() - cpuStart);
  }
  AppCatalog serial(makeWorkspace(root), {}, 1);
  auto serialStart = Clock::now();
  (void)serial.listApps();
  const double serialFirst = milliseconds(Clock::now() - serialStart);

  std::vector<std::size_t> iconSizes;
  std::size_t approx = 0;
  int withIcon = 0;
  for (const auto& app : apps) {
    approx += app.name.size() + app.bundleID.size();
    if (app.icon) {
      iconSizes.push_back(app.icon->size());
      approx += (app.icon->size() + 2) / 3 * 4;
      ++withIcon;
    }
  }
  auto message = MessageEncoder().encode(ServerMessage(ServerMessage::Apps{apps}));

  std::printf("apps: %d (%d with icon), threads for rendering: %u\n", count, withIcon,
              std::max(1u, std::thread::hardware_concurrency()));
  std::printf(
      "listApps first call: median %.1f ms, min %.1f, max %.1f (target <= 1500 ms); one render thread %.1f ms\n",
      median(first), *std::min_element(first.begin(), first.end()), *std::max_element(first.begin(), first.end()),
      serialFirst);
  std::printf("  CPU time of the first call (all threads): median %.1f ms\n", median(firstCPU));
  std::printf("listApps cached call: median %.2f ms, max %.2f (target <= 30 ms); CPU median %.2f ms\n", median(cached),
              *std::max_element(cached.begin(), cached.end()), median(cachedCPU));
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) std::printf("  (load average during the run: %.1f)\n", load[0]);
  std::printf("icon PNG size: median %zu B, max %zu B (target median <= 12288 B)\n",
              iconSizes.empty() ? 0 : median(iconSizes),
              iconSizes.empty() ? 0 : *std::max_element(iconSizes.begin(), iconSizes.end()));
  std::printf("apps message: %zu B encoded (names + Base64 icons alone: %zu B)\n",
              message ? message->size() : std::size_t(0), approx);

  // Encoder settings on the same rendered icons.
  IconThemeLookup lookup("hicolor", IconFolders{{root / "icons"}, {}});
  std::vector<RgbaImage> images;
  std::vector<double> svgTimes, pngTimes;
  for (int i = 0; i < count; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "org.example.App%03d", i);
    if (auto file = lookup.find(id, kIconSize)) {
      auto start = Clock::now();
      auto image = renderIconImage(*file);
      (file->extension() == ".svg" ? svgTimes : pngTimes).push_back(milliseconds(Clock::now() - start));
      if (image) images.push_back(std::move(*image));
    }
  }
  // Optionally the encoder table over real icons too (png/svg/xpm files
  // below a folder, such as /usr/share/icons/Adwaita/256x256).
  if (argc > 2) {
    std::error_code error;
    std::vector<RgbaImage> real;
    for (fs::recursive_directory_iterator it(argv[2], error), end; it != end && real.size() < 300;
         it.increment(error)) {
      if (error) break;
      auto ext = it->path().extension();
      if (ext != ".png" && ext != ".svg" && ext != ".xpm") continue;
      if (auto image = renderIconImage(it->path())) real.push_back(std::move(*image));
    }
    std::printf("encoder settings over %zu icons from %s:\n", real.size(), argv[2]);
    for (PngOptions options : {PngOptions{6, false}, PngOptions{6, true}, PngOptions{9, false}, PngOptions{9, true}}) {
      std::vector<std::size_t> sizes;
      auto start = Clock::now();
      for (const auto& image : real) sizes.push_back(encodePNG(image, options)->size());
      std::printf("  level %d%s: median %zu B, %.2f ms\n", options.compressionLevel,
                  options.reduceLossless ? " + reduction" : "", sizes.empty() ? 0 : median(sizes),
                  milliseconds(Clock::now() - start) / std::max<std::size_t>(1, real.size()));
    }
  }
  auto scanStart = Clock::now();
  auto installed = makeWorkspace(root)->installedApps();
  std::printf("\nscan of %zu desktop entries: %.1f ms; decode + scale per icon: SVG median %.2f ms, PNG %.2f ms\n",
              installed.size(), milliseconds(Clock::now() - scanStart), svgTimes.empty() ? 0 : median(svgTimes),
              pngTimes.empty() ? 0 : median(pngTimes));
  std::printf("\nencoder settings over %zu icons: median size, total, time per icon\n", images.size());
  struct Setting {
    const char* name;
    PngOptions options;
  } settings[] = {
      {"level 1", {1, true, -1, -1}},
      {"level 6", {6, true, -1, -1}},
      {"level 9", {9, true, -1, -1}},
      {"level 9, no reduction", {9, false, -1, -1}},
      {"level 9, filtered", {9, true, Z_FILTERED, -1}},
      {"level 9, rle", {9, true, Z_RLE, -1}},
      {"level 6, filtered", {6, true, Z_FILTERED, -1}},
      {"level 6, rle", {6, true, Z_RLE, -1}},
      {"level 9, paeth", {9, true, -1, PNG_FILTER_PAETH}},
      {"level 9, up", {9, true, -1, PNG_FILTER_UP}},
      {"level 9, sub", {9, true, -1, PNG_FILTER_SUB}},
      {"level 9, none", {9, true, -1, PNG_FILTER_NONE}},
      {"level 9, filtered, paeth", {9, true, Z_FILTERED, PNG_FILTER_PAETH}},
      {"level 9, rle, paeth", {9, true, Z_RLE, PNG_FILTER_PAETH}},
      {"level 6, filtered, paeth", {6, true, Z_FILTERED, PNG_FILTER_PAETH}},
  };
  for (const auto& setting : settings) {
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    auto start = Clock::now();
    for (const auto& image : images) {
      auto png = encodePNG(image, setting.options);
      sizes.push_back(png ? png->size() : 0);
      total += sizes.back();
    }
    double each = milliseconds(Clock::now() - start) / std::max<std::size_t>(1, images.size());
    std::printf("  libpng %-26s median %5zu B, total %7zu B, %6.2f ms\n", setting.name, median(sizes), total, each);
  }
  for (const char* level : {"6", "9"}) {
    std::vector<std::size_t> sizes;
    auto start = Clock::now();
    for (const auto& image : images) {
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                   image.height, image.width * 4, nullptr, nullptr);
      gchar* buffer = nullptr;
      gsize size = 0;
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, "compression", level, nullptr);
      sizes.push_back(size);
      g_free(buffer);
      g_object_unref(pixbuf);
    }
    double each = milliseconds(Clock::now() - start) / std::max<std::size_t>(1, images.size());
    std::printf("  gdk-pixbuf compression %s: median %zu B, %.2f ms\n", level, median(sizes), each);
  }
  fs::remove_all(root);
  return 0;
}
