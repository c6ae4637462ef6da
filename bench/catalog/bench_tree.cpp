#include "bench_tree.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace corvalin::bench {

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string hsl(int hue, int saturation, int lightness) {
  return "hsl(" + std::to_string(hue % 360) + "," + std::to_string(saturation) + "%," + std::to_string(lightness) +
         "%)";
}

std::string iconSVG(int i) {
  const int hue = (i * 47) % 360;
  std::string symbol;
  switch (i % 4) {
    case 0:
      symbol = "<circle cx='128' cy='120' r='56' fill='url(#s)' stroke='white' stroke-width='10'/>";
      break;
    case 1:
      symbol = "<path d='M72 176 L128 64 L184 176 Z' fill='url(#s)' stroke='white' stroke-width='10'/>";
      break;
    case 2:
      symbol =
          "<rect x='70' y='70' width='116' height='100' rx='12' fill='url(#s)'/>"
          "<path d='M86 100 H170 M86 124 H150 M86 148 H160' stroke='white' stroke-width='10'/>";
      break;
    default:
      symbol =
          "<path d='M128 60 C170 60 196 92 196 124 C196 170 128 200 128 200 C128 200 60 170 60 124 "
          "C60 92 86 60 128 60 Z' fill='url(#s)' stroke='white' stroke-width='8'/>";
  }
  return "<?xml version='1.0' encoding='UTF-8'?>\n"
         "<svg xmlns='http://www.w3.org/2000/svg' width='256' height='256' viewBox='0 0 256 256'>"
         "<defs>"
         "<linearGradient id='g' x1='0' y1='0' x2='0' y2='1'>"
         "<stop offset='0' stop-color='" +
         hsl(hue, 70, 62) +
         "'/>"
         "<stop offset='1' stop-color='" +
         hsl(hue + 20, 75, 38) +
         "'/></linearGradient>"
         "<radialGradient id='s' cx='0.4' cy='0.35' r='0.8'>"
         "<stop offset='0' stop-color='" +
         hsl(hue + 180, 80, 80) +
         "'/>"
         "<stop offset='1' stop-color='" +
         hsl(hue + 200, 70, 45) +
         "'/></radialGradient>"
         "<filter id='f' x='-10%' y='-10%' width='120%' height='130%'>"
         "<feGaussianBlur in='SourceAlpha' stdDeviation='4'/><feOffset dy='4' result='b'/>"
         "<feComponentTransfer><feFuncA type='linear' slope='0.4'/></feComponentTransfer>"
         "<feMerge><feMergeNode/><feMergeNode in='SourceGraphic'/></feMerge></filter>"
         "</defs>"
         "<rect x='20' y='20' width='216' height='216' rx='48' fill='url(#g)' filter='url(#f)'/>" +
         symbol + "</svg>\n";
}

void writePNGFromSVG(const fs::path& png, const std::string& svg) {
  fs::path temp = png;
  temp += ".svg";
  writeFile(temp, svg);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(temp.c_str(), 256, 256, TRUE, &error);
  fs::remove(temp);
  if (!pixbuf) {
    std::string message = error ? error->message : "unknown";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot draw " + png.string() + ": " + message);
  }
  bool saved = gdk_pixbuf_save(pixbuf, png.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    if (error) g_error_free(error);
    throw std::runtime_error("cannot save " + png.string());
  }
}

}  // namespace

void writeBenchTree(const fs::path& root, int count) {
  writeFile(root / "icons/hicolor/index.theme",
            "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,256x256/apps,scalable/apps\n\n"
            "[48x48/apps]\nSize=48\nType=Threshold\n\n"
            "[256x256/apps]\nSize=256\nType=Threshold\n\n"
            "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
  for (int i = 0; i < count; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "org.example.App%03d", i);
    const std::string svg = iconSVG(i);
    if (i % 2 == 0) {
      writeFile(root / "icons/hicolor/scalable/apps" / (std::string(id) + ".svg"), svg);
    } else {
      writePNGFromSVG(root / "icons/hicolor/256x256/apps" / (std::string(id) + ".png"), svg);
    }
    writeFile(root / "applications" / (std::string(id) + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=Application " + std::to_string((i * 7919) % 1000) +
                  "\nExec=true\nIcon=" + id + "\n");
  }
}

}  // namespace corvalin::bench
