#include "platform/gnome/window_control.h"

#include <algorithm>

namespace corvalin::gnome {

namespace {

Rect rectOf(GVariant* value) {
  gint32 x = 0, y = 0, w = 0, h = 0;
  g_variant_get(value, "(iiii)", &x, &y, &w, &h);
  return Rect{double(x), double(y), double(w), double(h)};
}

}  // namespace

std::vector<ShellWindow> parseWindowList(GVariant* reply) {
  std::vector<ShellWindow> windows;
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(aa{sv})"))) return windows;
  GVariant* list = g_variant_get_child_value(reply, 0);
  const gsize count = g_variant_n_children(list);
  for (gsize i = 0; i < count; ++i) {
    GVariant* entry = g_variant_get_child_value(list, i);
    ShellWindow window;
    bool hasID = false;
    GVariantIter iter;
    g_variant_iter_init(&iter, entry);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
      const std::string k = key;
      if (k == "id" && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) {
        window.id = g_variant_get_uint64(value);
        hasID = true;
      } else if (k == "pid" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
        window.pid = std::max<gint32>(0, g_variant_get_int32(value));
      } else if (k == "client-type" && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        window.x11 = g_variant_get_uint32(value) == 1;
      } else if ((k == "frame" || k == "buffer" || k == "client") &&
                 g_variant_is_of_type(value, G_VARIANT_TYPE("(iiii)"))) {
        (k == "frame" ? window.frame : k == "buffer" ? window.buffer : window.client) = rectOf(value);
      } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        const bool flag = g_variant_get_boolean(value);
        if (k == "focus") window.focus = flag;
        if (k == "minimized") window.minimized = flag;
        if (k == "showing") window.showing = flag;
        if (k == "capturable") window.capturable = flag;
      } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        const char* text = g_variant_get_string(value, nullptr);
        if (k == "app-id") window.appID = text;
        if (k == "title") window.title = text;
        if (k == "wm-class") window.wmClass = text;
        if (k == "wm-instance") window.wmInstance = text;
      }
    }
    g_variant_unref(entry);
    if (hasID) windows.push_back(std::move(window));
  }
  g_variant_unref(list);
  return windows;
}

std::vector<ShellMonitor> parseMonitors(GVariant* reply) {
  std::vector<ShellMonitor> monitors;
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(a(iiiiiiiidb))"))) return monitors;
  GVariant* list = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  gint32 x, y, w, h, ax, ay, aw, ah;
  gdouble scale;
  gboolean primary;
  while (g_variant_iter_next(&iter, "(iiiiiiiidb)", &x, &y, &w, &h, &ax, &ay, &aw, &ah, &scale, &primary)) {
    ShellMonitor monitor;
    monitor.frame = Rect{double(x), double(y), double(w), double(h)};
    monitor.workArea = Rect{double(ax), double(ay), double(aw), double(ah)};
    monitor.scale = scale > 0 ? scale : 1;
    monitor.primary = primary;
    monitors.push_back(monitor);
  }
  g_variant_unref(list);
  return monitors;
}

}  // namespace corvalin::gnome
