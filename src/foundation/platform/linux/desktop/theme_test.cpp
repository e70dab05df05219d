/*
 * Writes each colour scheme through a GSettings object of its own and checks what the theme reads
 * back, with "default" counting as light. Skips where the schema or its key is not installed.
 */
#include "platform/linux/desktop/theme.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace ostl::platform::linux_ {
namespace {

TEST(GioTheme, FollowsTheColourScheme) {
  // GSettings of this process only, starting from the schema's defaults.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  if (!schema || !g_settings_schema_has_key(schema, "color-scheme")) {
    if (schema) g_settings_schema_unref(schema);
    GTEST_SKIP() << "no color-scheme in the desktop's schemas";
  }
  g_settings_schema_unref(schema);
  auto theme = make_gio_theme();
  // Shares the in-memory backend with the theme, so its writes are seen there at once. The backend
  // is chosen once per process, hence the variable is set before this.
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  const std::vector<std::pair<const char*, std::optional<bool>>> cases = {
      {"default", true}, {"prefer-dark", false}, {"prefer-light", true}};
  for (const auto& [scheme, light] : cases) {
    ASSERT_TRUE(g_settings_set_string(settings, "color-scheme", scheme));
    EXPECT_EQ(theme->system_uses_light_theme(), light) << scheme;
  }
  g_object_unref(settings);
}

}  // namespace
}  // namespace ostl::platform::linux_
