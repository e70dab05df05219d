/*
 * Keeps GTK's dark-theme preference in step with the desktop's colour scheme. Two sources feed it:
 * the GNOME setting, read and applied at once, and the desktop portal, asked asynchronously over
 * the session bus. From the portal's first usable answer on, the GNOME setting is ignored. Both
 * sources end in apply(), which falls back to the preference found at start when the desktop
 * states no wish. Replies and change signals arrive through the GLib main loop, and destruction
 * detaches them and restores the starting preference.
 */
#include "shell/gtk/colour_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <optional>
#include <string_view>

namespace ostl::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kSchemeKey = "color-scheme";
constexpr const char* kGnomeSchema = "org.gnome.desktop.interface";

// The portal's value arrives as a variant holding the uint32, once more wrapped by the older
// Read method.
std::optional<unsigned> portal_value(GVariant* v) {
  // Takes over the caller's reference: every wrapper is released once its content is out, and the
  // innermost value after it is read. Callers must not release `v` again.
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  if (!v) return std::nullopt;
  std::optional<unsigned> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  g_variant_unref(v);
  return out;
}

}  // namespace

// 1 means dark and 2 light; 0 and unknown numbers leave the choice to the starting preference.
SchemeWish wish_of_portal_value(unsigned value) {
  if (value == 1) return SchemeWish::Dark;
  if (value == 2) return SchemeWish::Light;
  return SchemeWish::AsAtStart;
}

// Null, "default" and unknown words all count as no wish.
SchemeWish wish_of_gnome_value(const char* value) {
  const std::string_view v = value ? value : "";
  if (v == "prefer-dark") return SchemeWish::Dark;
  if (v == "prefer-light") return SchemeWish::Light;
  return SchemeWish::AsAtStart;
}

// Callbacks hold a plain pointer to this object, so it must stay at one address until the
// destructor has detached them.
struct ColourSchemeFollower::State {
  gboolean dark_at_start = FALSE;
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  guint portal_signal = 0;
  bool portal_answered = false;
  GSettings* gnome = nullptr;
  gulong gnome_changed = 0;

  void apply(SchemeWish wish) const {
    // If the program started dark, Light gives FALSE and a later AsAtStart gives TRUE again.
    const gboolean dark = wish == SchemeWish::Dark ? TRUE : wish == SchemeWish::Light ? FALSE : dark_at_start;
    GtkSettings* gtk = gtk_settings_get_default();
    gboolean now = FALSE;
    g_object_get(gtk, "gtk-application-prefer-dark-theme", &now, nullptr);
    // Setting it unchanged would still make every view restyle its page.
    if (now != dark) g_object_set(gtk, "gtk-application-prefer-dark-theme", dark, nullptr);
  }

  void apply_gnome() const {
    // The signal handler stays connected after the portal has answered, so this test is what keeps
    // a GNOME change from overriding the portal.
    if (!gnome || portal_answered) return;
    gchar* value = g_settings_get_string(gnome, kSchemeKey);
    apply(wish_of_gnome_value(value));
    g_free(value);
  }

  void follow_gnome() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kGnomeSchema, TRUE) : nullptr;
    // Creating settings for a schema that is not installed would abort the program, hence the
    // lookup first.
    if (!schema) return;
    // Reading a key the schema lacks would abort; older desktops have no color-scheme.
    if (g_settings_schema_has_key(schema, kSchemeKey)) {
      gnome = g_settings_new_full(schema, nullptr, nullptr);
      gnome_changed = g_signal_connect(gnome, "changed::color-scheme",
                                       G_CALLBACK(+[](GSettings*, gchar*, gpointer self) {
                                         static_cast<State*>(self)->apply_gnome();
                                       }),
                                       this);
      // Applies the current value, as the signal reports later changes only. The read has to
      // follow the connect: GSettings promises the signal only for a key read while a handler was
      // connected.
      apply_gnome();
    }
    g_settings_schema_unref(schema);
  }

  void follow_portal() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus the GNOME setting, if present, remains the sole source.
    if (!bus) return;
    // Subscribed before the first question is sent, so a change made in between is not missed.
    portal_signal = g_dbus_connection_signal_subscribe(
        bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
          if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
          const gchar* ns = nullptr;
          const gchar* key = nullptr;
          GVariant* value = nullptr;
          // The two strings are borrowed from `params`, but `value` is a new reference:
          // portal_value releases it in one branch, the other does so itself.
          g_variant_get(params, "(&s&sv)", &ns, &key, &value);
          if (std::string_view(ns) == kAppearance && std::string_view(key) == kSchemeKey) {
            if (auto v = portal_value(value)) static_cast<State*>(self)->portal_says(*v);
          } else {
            g_variant_unref(value);
          }
        },
        this, nullptr);
    read_portal("ReadOne");
  }

  // ReadOne first; a portal older than it answers Read. A portal with neither (no settings at
  // all) is asked no more.
  void read_portal(const char* method) {
    const bool first = std::string_view(method) == "ReadOne";
    g_dbus_connection_call(
        bus, kPortalName, kPortalPath, kPortalSettings, method, g_variant_new("(ss)", kAppearance, kSchemeKey),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel,
        first ? on_read_one : on_read, this);
  }
  static void on_read_one(GObject* source, GAsyncResult* result, gpointer data) { on_reply(source, result, data, true); }
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) { on_reply(source, result, data, false); }
  static void on_reply(GObject* source, GAsyncResult* result, gpointer data, bool first) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      // Cancelled: the follower is gone, `data` with it.
      const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      const bool older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      g_error_free(error);
      // Only the first method leads to a second call, so two unknown methods end the exchange.
      if (!gone && older && first) static_cast<State*>(data)->read_portal("Read");
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    if (auto v = portal_value(value)) static_cast<State*>(data)->portal_says(*v);
  }

  void portal_says(unsigned value) {
    // Set even when the value states no wish: a portal that answers 0 still takes precedence over
    // the GNOME setting.
    portal_answered = true;
    apply(wish_of_portal_value(value));
  }

  ~State() {
    // A pending call still runs its callback later, but with the cancelled error, by which
    // on_reply knows not to touch this object.
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (bus) {
      if (portal_signal) g_dbus_connection_signal_unsubscribe(bus, portal_signal);
      g_object_unref(bus);
    }
    if (gnome) {
      g_signal_handler_disconnect(gnome, gnome_changed);
      g_object_unref(gnome);
    }
    apply(SchemeWish::AsAtStart);
  }
};

ColourSchemeFollower::ColourSchemeFollower() : state_(std::make_unique<State>()) {
  // Read before either source is followed, since follow_gnome may change the preference at once.
  // GTK must have opened its display by then, or there are no default settings to read.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &state_->dark_at_start, nullptr);
  state_->follow_gnome();
  state_->follow_portal();
}

ColourSchemeFollower::~ColourSchemeFollower() = default;

}  // namespace ostl::shell
