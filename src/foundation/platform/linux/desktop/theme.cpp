/*
 * Reads and writes the desktop's light or dark preference through the color-scheme key of
 * GSettings. Both public methods hand their work to on_glib_main and return its result. The static
 * helpers look up the schema and the key before making a GSettings object, because GLib aborts the
 * process when either is missing.
 */
#include "platform/linux/desktop/theme.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/linux/desktop/main_thread.hpp"
#include "platform/linux/theme.hpp"

namespace ostl::platform::linux_ {
namespace {

class GioTheme final : public Theme {
 public:
  std::optional<bool> system_uses_light_theme() const override {
    return on_glib_main([] { return read_light(); });
  }

  std::expected<void, std::string> set_light_theme(bool light) override {
    return on_glib_main([light] { return write_light(light); });
  }

 private:
  static std::optional<bool> read_light() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    // TRUE searches the parent sources too, so a schema installed in any of the system's data
    // folders is found. The reference returned has to be released on each path below.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return std::nullopt;
    std::optional<bool> light;
    // Reading a key the schema lacks would abort; older desktops have no color-scheme.
    if (g_settings_schema_has_key(schema, "color-scheme")) {
      GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
      GVariant* value = g_settings_get_value(settings, "color-scheme");
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        // The parser is given the value in single quotes, so default is passed as 'default'.
        light = light_from_color_scheme("'" + std::string(g_variant_get_string(value, nullptr)) + "'");
      }
      g_variant_unref(value);
      g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return light;
  }

  static std::expected<void, std::string> write_light(bool light) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema) return std::unexpected(std::string("The desktop's interface settings are not installed"));
    std::expected<void, std::string> out;
    if (!g_settings_schema_has_key(schema, "color-scheme")) {
      out = std::unexpected(std::string("This desktop has no colour-scheme setting"));
    } else {
      GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
      // A key can be locked by the administrator, so writability is asked first. Light is stored
      // as "default", which replaces an earlier "prefer-light".
      if (!g_settings_is_writable(settings, "color-scheme") ||
          !g_settings_set_string(settings, "color-scheme", light ? "default" : "prefer-dark")) {
        out = std::unexpected(std::string("The colour-scheme setting can't be changed"));
      }
      // Writes are queued by GSettings; this waits until they have reached the backend, so the
      // change isn't lost if the process ends soon after.
      g_settings_sync();
      g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return out;
  }
};

}  // namespace

std::unique_ptr<Theme> make_gio_theme() { return std::make_unique<GioTheme>(); }

}  // namespace ostl::platform::linux_
