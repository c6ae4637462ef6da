#include "stream_pictures.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace corvalin::testing {

namespace {

template <class T>
struct Freed {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freed<T>>;

}  // namespace

Box Box::intersect(const Box& o) const {
  const int left = std::max(x, o.x), top = std::max(y, o.y);
  const int right = std::min(x + width, o.x + o.width), bottom = std::min(y + height, o.y + o.height);
  return {left, top, right - left, bottom - top};
}

Rgb rgbOf(std::uint32_t value) {
  return {double((value >> 16) & 0xFF), double((value >> 8) & 0xFF), double(value & 0xFF)};
}

double channelDistance(const Rgb& a, const Rgb& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

Rgb Picture::at(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return {double(rgb[i]), double(rgb[i + 1]), double(rgb[i + 2])};
}

Rgb Picture::mean(const Box& box) const {
  const Box clipped = box.intersect({0, 0, width, height});
  Rgb sum{0, 0, 0};
  if (clipped.empty()) return sum;
  for (int y = clipped.y; y < clipped.y + clipped.height; ++y) {
    for (int x = clipped.x; x < clipped.x + clipped.width; ++x) {
      const Rgb pixel = at(x, y);
      for (int c = 0; c < 3; ++c) sum[c] += pixel[c];
    }
  }
  const double n = double(clipped.width) * clipped.height;
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

int Picture::count(const Rgb& colour, double tolerance) const {
  int found = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (channelDistance(at(x, y), colour) <= tolerance) ++found;
    }
  }
  return found;
}

std::optional<Picture> readPng(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return std::nullopt;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  if (!codec) return std::nullopt;
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!context || !packet || !frame || avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;
  if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return std::nullopt;
  std::memcpy(packet->data, bytes.data(), bytes.size());
  if (avcodec_send_packet(context.get(), packet.get()) < 0) return std::nullopt;
  if (avcodec_receive_frame(context.get(), frame.get()) < 0) return std::nullopt;
  const int channels = frame->format == AV_PIX_FMT_RGB24 ? 3 : frame->format == AV_PIX_FMT_RGBA ? 4 : 0;
  if (channels == 0) return std::nullopt;
  Picture picture{frame->width, frame->height, {}};
  picture.rgb.reserve(static_cast<std::size_t>(picture.width) * picture.height * 3);
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < picture.width; ++x)
      picture.rgb.insert(picture.rgb.end(), row + x * channels, row + x * channels + 3);
  }
  return picture;
}

Rgb meanDifference(const Picture& picture, const Picture& reference) {
  Rgb sum{0, 0, 0};
  for (int y = 0; y < picture.height; ++y) {
    const int ry = std::min(reference.height - 1, y * reference.height / picture.height);
    for (int x = 0; x < picture.width; ++x) {
      const int rx = std::min(reference.width - 1, x * reference.width / picture.width);
      const Rgb a = picture.at(x, y), b = reference.at(rx, ry);
      for (int c = 0; c < 3; ++c) sum[c] += std::abs(a[c] - b[c]);
    }
  }
  const double n = double(picture.width) * picture.height;
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

Box toPicture(const Box& onRoot, const Box& frame, int width, int height) {
  const double sx = double(width) / frame.width, sy = double(height) / frame.height;
  const int left = static_cast<int>(std::lround((onRoot.x - frame.x) * sx));
  const int top = static_cast<int>(std::lround((onRoot.y - frame.y) * sy));
  const int right = static_cast<int>(std::lround((onRoot.x + onRoot.width - frame.x) * sx));
  const int bottom = static_cast<int>(std::lround((onRoot.y + onRoot.height - frame.y) * sy));
  return {left, top, right - left, bottom - top};
}

// ---- ScreenProbe ------------------------------------------------------------

struct ScreenProbe::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_NONE;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

std::unique_ptr<ScreenProbe> ScreenProbe::connect(const std::string& display) {
  std::unique_ptr<ScreenProbe> probe(new ScreenProbe());
  probe->connection_ = std::make_unique<Connection>();
  probe->connection_->c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(probe->connection_->c)) return nullptr;
  probe->connection_->root = xcb_setup_roots_iterator(xcb_get_setup(probe->connection_->c)).data->root;
  return probe;
}

ScreenProbe::~ScreenProbe() = default;

std::optional<Box> ScreenProbe::client(std::uint32_t window) {
  xcb_connection_t* c = connection_->c;
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  Reply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, connection_->root, 0, 0), nullptr));
  if (!geometry || !origin) return std::nullopt;
  return Box{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

std::optional<Box> ScreenProbe::frame(std::uint32_t window) {
  xcb_connection_t* c = connection_->c;
  auto box = client(window);
  if (!box) return std::nullopt;
  const char name[] = "_NET_FRAME_EXTENTS";
  Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return box;
  Reply<xcb_get_property_reply_t> extents(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
  if (!extents || xcb_get_property_value_length(extents.get()) != 16) return box;
  const auto* e = static_cast<const std::uint32_t*>(xcb_get_property_value(extents.get()));
  // left, right, top, bottom
  return Box{box->x - int(e[0]), box->y - int(e[2]), box->width + int(e[0] + e[1]), box->height + int(e[2] + e[3])};
}

std::optional<Picture> ScreenProbe::screenshot(const Box& box) {
  xcb_connection_t* c = connection_->c;
  Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->root, static_cast<std::int16_t>(box.x),
                    static_cast<std::int16_t>(box.y), static_cast<std::uint16_t>(box.width),
                    static_cast<std::uint16_t>(box.height), 0xFFFFFFFF),
      nullptr));
  // The test server's 24-bit visual: four bytes a pixel, B G R and one unused.
  if (!image || image->depth != 24 ||
      xcb_get_image_data_length(image.get()) != static_cast<int>(std::size_t(box.width) * box.height * 4)) {
    return std::nullopt;
  }
  const std::uint8_t* data = xcb_get_image_data(image.get());
  Picture picture{box.width, box.height, {}};
  picture.rgb.reserve(std::size_t(box.width) * box.height * 3);
  for (std::size_t i = 0; i < std::size_t(box.width) * box.height; ++i) {
    picture.rgb.insert(picture.rgb.end(), {data[i * 4 + 2], data[i * 4 + 1], data[i * 4]});
  }
  return picture;
}

std::map<std::string, std::uint32_t> readWindowRoles(const std::filesystem::path& path) {
  std::map<std::string, std::uint32_t> roles;
  std::ifstream file(path);
  std::string role;
  std::uint32_t id = 0;
  while (file >> role >> id) roles[role] = id;
  return roles;
}

}  // namespace corvalin::testing
