#include "platform/gnome/gnome_keymap.h"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace corvalin::gnome {

std::optional<KeyboardLayout> layoutFromSources(const std::vector<std::pair<std::string, std::string>>& sources) {
  for (const auto& [type, id] : sources) {
    if (type != "xkb" || id.empty()) continue;
    KeyboardLayout layout;
    const auto plus = id.find('+');
    layout.layout = id.substr(0, plus);
    if (plus != std::string::npos) layout.variant = id.substr(plus + 1);
    return layout;
  }
  return std::nullopt;
}

KeyboardLayout currentLayout() {
  constexpr const char* kSchema = "org.gnome.desktop.input-sources";
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
  if (!schema) return KeyboardLayout{};
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new(kSchema);
  std::vector<std::pair<std::string, std::string>> sources;
  GVariant* value = g_settings_get_value(settings, "sources");
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(ss)"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar* type = nullptr;
    const gchar* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) sources.emplace_back(type, id);
  }
  g_variant_unref(value);
  KeyboardLayout layout = layoutFromSources(sources).value_or(KeyboardLayout{});
  gchar** options = g_settings_get_strv(settings, "xkb-options");
  for (gchar** o = options; o && *o; ++o) {
    if (!layout.options.empty()) layout.options += ",";
    layout.options += *o;
  }
  g_strfreev(options);
  g_object_unref(settings);
  return layout;
}

std::set<std::uint32_t> typableKeysyms(const KeyboardLayout& layout) {
  std::set<std::uint32_t> keysyms;
  std::unique_ptr<xkb_context, void (*)(xkb_context*)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                               xkb_context_unref);
  if (!context) return keysyms;
  xkb_rule_names names{};
  names.rules = "evdev";
  names.model = "pc105";
  names.layout = layout.layout.c_str();
  names.variant = layout.variant.c_str();
  names.options = layout.options.c_str();
  std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
  if (!keymap) return keysyms;
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get()); key <= xkb_keymap_max_keycode(keymap.get()); ++key) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), key, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key, 0, level, &syms);
      for (int i = 0; i < count; ++i) keysyms.insert(syms[i]);
    }
  }
  return keysyms;
}

}  // namespace corvalin::gnome
