#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <memory>
#include <string>

namespace corvalin::gobj {

// Owning handles for the GLib objects this backend touches.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
using String = std::unique_ptr<char, Free>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

struct StrvFree {
  void operator()(char** strv) const { g_strfreev(strv); }
};
using Strv = std::unique_ptr<char*, StrvFree>;

struct SettingsSchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SettingsSchema = std::unique_ptr<GSettingsSchema, SettingsSchemaUnref>;

struct MainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using MainLoop = std::unique_ptr<GMainLoop, MainLoopUnref>;

inline std::string text(const char* value) {
  return value ? std::string(value) : std::string();
}

}  // namespace corvalin::gobj
