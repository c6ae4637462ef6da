#include "platform/gnome/window_control_setup.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gnome/window_control.h"

namespace corvalin::gnome {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Read afresh each time (GLib's own answers are fixed at their first call):
// the XDG data folders GNOME Shell looks in, the user's first.
bool installed() {
  std::vector<std::string> dataDirs;
  const std::string home = variable("XDG_DATA_HOME");
  dataDirs.push_back(!home.empty() ? home : variable("HOME") + "/.local/share");
  const std::string system = variable("XDG_DATA_DIRS");
  gchar** dirs = g_strsplit(!system.empty() ? system.c_str() : "/usr/local/share:/usr/share", ":", -1);
  for (gchar** d = dirs; d && *d; ++d) {
    if (**d) dataDirs.emplace_back(*d);
  }
  g_strfreev(dirs);
  for (const std::string& dir : dataDirs) {
    gchar* path =
        g_build_filename(dir.c_str(), "gnome-shell", "extensions", kWindowControlUuid, "metadata.json", nullptr);
    const bool found = g_file_test(path, G_FILE_TEST_IS_REGULAR);
    g_free(path);
    if (found) return true;
  }
  return false;
}

bool enabled() {
  constexpr const char* kSchema = "org.gnome.shell";
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
  if (!schema) return false;
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new(kSchema);
  gchar** list = g_settings_get_strv(settings, "enabled-extensions");
  bool found = false;
  for (gchar** e = list; e && *e; ++e) found = found || std::string(*e) == kWindowControlUuid;
  g_strfreev(list);
  g_object_unref(settings);
  return found;
}

}  // namespace

DesktopExtension windowControlSetup(bool running) {
  DesktopExtension extension{kWindowControlUuid, DesktopExtension::State::running};
  if (running) return extension;
  if (!installed()) {
    extension.state = DesktopExtension::State::missing;
  } else if (!enabled()) {
    extension.state = DesktopExtension::State::disabled;
  } else {
    extension.state = DesktopExtension::State::notLoaded;
  }
  return extension;
}

}  // namespace corvalin::gnome
