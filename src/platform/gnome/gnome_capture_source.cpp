#include "platform/gnome/gnome_capture_source.h"

#include <set>

#include "platform/gnome/gnome_capture_stream.h"
#include "platform/gnome/gnome_window_system.h"

namespace corvalin {

Result<std::shared_ptr<GnomeCaptureSource>> GnomeCaptureSource::connect(std::shared_ptr<GnomeWindowSystem> windows) {
  auto bus = gnome::Bus::connect("corvalin.gnome");
  if (!bus) return bus.error();
  return std::make_shared<GnomeCaptureSource>(std::move(windows), std::move(bus.value()));
}

GnomeCaptureSource::GnomeCaptureSource(std::shared_ptr<GnomeWindowSystem> windows, std::unique_ptr<gnome::Bus> bus)
    : windows_(std::move(windows)), bus_(std::move(bus)) {}

bool GnomeCaptureSource::available() {
  auto version =
      bus_->call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.freedesktop.DBus.Properties",
                 "Get", g_variant_new("(ss)", "org.gnome.Mutter.ScreenCast", "Version"), "(v)", 2000);
  return version.ok() && !windows_->shellMonitors().empty();
}

Result<ShareableContent> GnomeCaptureSource::shareableContent() {
  ShareableContent content;
  const auto monitors = windows_->shellMonitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    content.displays.push_back(CaptureDisplay{static_cast<std::uint32_t>(i + 1), monitors[i].frame, monitors[i].scale});
  }
  std::set<std::int32_t> seen;
  if (const auto windows = windows_->shellWindows()) {
    for (const auto& w : *windows) {
      if (w.pid > 0 && seen.insert(w.pid).second) content.applications.push_back({w.pid});
    }
  }
  return content;
}

Result<std::unique_ptr<CaptureStream>> GnomeCaptureSource::start(const CaptureFilter& filter,
                                                                 const CaptureConfiguration& configuration,
                                                                 QueuePtr queue, ResultHandler onResult) {
  auto stream = gnome::CaptureStream::start(windows_, filter, configuration, std::move(queue), std::move(onResult));
  if (!stream) return stream.error();
  return std::unique_ptr<CaptureStream>(std::move(stream.value()));
}

}  // namespace corvalin
