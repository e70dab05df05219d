#include "shell/gtk/colour_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "shell/gtk/testing.hpp"

namespace ostl::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::linux_::testing::eventually;
using namespace shell::testing;

TEST(DesktopColourScheme, WishesOfBothSettings) {
  const std::vector<std::pair<unsigned, SchemeWish>> portal = {
      {0, SchemeWish::AsAtStart}, {1, SchemeWish::Dark}, {2, SchemeWish::Light}, {7, SchemeWish::AsAtStart}};
  for (const auto& [value, wish] : portal) EXPECT_EQ(wish_of_portal_value(value), wish) << value;
  const std::vector<std::pair<const char*, SchemeWish>> gnome = {{"default", SchemeWish::AsAtStart},
                                                                 {"prefer-dark", SchemeWish::Dark},
                                                                 {"prefer-light", SchemeWish::Light},
                                                                 {"", SchemeWish::AsAtStart},
                                                                 {nullptr, SchemeWish::AsAtStart}};
  for (const auto& [value, wish] : gnome) EXPECT_EQ(wish_of_gnome_value(value), wish) << (value ? value : "null");
}

// The settings portal as a desktop offers it, on the session bus of the test: its own connection,
// served by a thread of its own, so that the host on the main thread asks it as it would ask the
// real one.
class StandInPortal {
 public:
  // `older`: without ReadOne, as portals before version 2 are; `settings` false: a portal with no
  // settings at all (no backend offers them), whose object answers that it has no such interface.
  explicit StandInPortal(unsigned scheme, bool older = false, bool settings = true)
      : scheme_(scheme), older_(older), settings_(settings) {
    std::promise<bool> owned;
    auto answer = owned.get_future();
    thread_ = std::thread([this, &owned] { serve(owned); });
    ok_ = answer.wait_for(10s) == std::future_status::ready && answer.get();
  }
  ~StandInPortal() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  // The calls made to the portal's object.
  int calls() const { return calls_.load(); }

  // Changes the value and tells the bus, as a desktop does when the user switches.
  void set(unsigned scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  static constexpr const char* kReadOne =
      "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='v' direction='out'/></method>";
  static constexpr const char* kRest =
      "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='v' direction='out'/></method>"
      "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
      "</interface></node>";

  void serve(std::promise<bool>& owned) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = address ? g_dbus_connection_new_for_address_sync(
                         address,
                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                         nullptr, nullptr, nullptr)
                   : nullptr;
    g_free(address);
    bool ready = false;
    guint object = 0;
    const std::string xml = std::string("<node><interface name='org.freedesktop.portal.") +
                            (settings_ ? "Settings'>" : "Other'>") + (older_ ? "" : kReadOne) + kRest;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    if (bus_ && info) {
      // Every call to the settings' interface is counted, those the object has no method for too.
      g_dbus_connection_add_filter(
          bus_,
          [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
            if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
                g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.portal.Settings") == 0)
              ++static_cast<StandInPortal*>(self)->calls_;
            return message;
          },
          this, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer self) {
            const gchar* ns = nullptr;
            const gchar* key = nullptr;
            g_variant_get(params, "(&s&s)", &ns, &key);
            if (std::string_view(ns) != "org.freedesktop.appearance" || std::string_view(key) != "color-scheme") {
              g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.portal.Error.NotFound",
                                                         "Requested setting not found");
              return;
            }
            GVariant* value = g_variant_new_uint32(static_cast<StandInPortal*>(self)->scheme_.load());
            // Read wraps the value once more than ReadOne does.
            if (std::string_view(method) == "Read") value = g_variant_new_variant(value);
            g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
          },
          nullptr, nullptr, {}};
      object = g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                                 &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        ready = object != 0 && result == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    owned.set_value(ready);
    if (ready) g_main_loop_run(loop_);
    if (object) g_dbus_connection_unregister_object(bus_, object);
    if (info) g_dbus_node_info_unref(info);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::atomic<unsigned> scheme_;
  std::atomic<int> calls_{0};
  const bool older_;
  const bool settings_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool ok_ = false;
};

// Whether the page in the window takes the desktop as dark, as its styles see it.
std::string page_dark(DesktopApp& t, std::string_view label) {
  return t.script(label, "return matchMedia('(prefers-color-scheme: dark)').matches");
}

// The panel colour as the page's styles give it.
std::string tint(DesktopApp& t, std::string_view label) {
  return t.script(label, "return getComputedStyle(document.documentElement).getPropertyValue('--tint')");
}

// The main page's own colours, which have no dark look: they stay as they are.
const std::string kMainColours =
    "const s = getComputedStyle(document.body); return s.color + ' on ' + s.backgroundColor";

bool portal_activatable() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  bool found = false;
  GVariantIter* names = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply, "(as)", &names);
  while (g_variant_iter_next(names, "&s", &name)) found = found || std::string_view(name) == "org.freedesktop.portal.Desktop";
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// GNOME's setting, in this process's own settings store.
void set_gnome_scheme(const char* value) {
  GSettings* s = g_settings_new("org.gnome.desktop.interface");
  ASSERT_TRUE(g_settings_set_string(s, "color-scheme", value));
  g_settings_sync();
  g_object_unref(s);
}

bool gnome_scheme_known() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  const bool known = schema && g_settings_schema_has_key(schema, "color-scheme");
  if (schema) g_settings_schema_unref(schema);
  return known;
}

// Without a portal, GNOME's setting makes the panels dark or light, at start and when it changes,
// and the main page keeps its light look.
TEST(GtkColourScheme, PanelsFollowGnomesSettingWithoutAPortal) {
  OSTL_NEEDS_PAGES();
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  if (!gnome_scheme_known()) GTEST_SKIP() << "no color-scheme in the desktop's schemas";
  if (portal_activatable()) GTEST_SKIP() << "a settings portal would answer on this bus";
  set_gnome_scheme("prefer-dark");
  DesktopApp t;
  t.run([&] {
    ASSERT_TRUE(t.loaded("gallery"));
    ASSERT_TRUE(t.loaded("main"));
    EXPECT_TRUE(eventually([&] { return page_dark(t, "gallery") == "true"; }, 10s)) << page_dark(t, "gallery");
    ASSERT_TRUE(t.loaded("search"));
    EXPECT_EQ(page_dark(t, "search"), "true");
    const std::string dark_main = t.script("main", kMainColours);

    set_gnome_scheme("default");
    EXPECT_TRUE(eventually([&] { return page_dark(t, "gallery") == "false"; }, 10s));
    EXPECT_EQ(t.script("main", kMainColours), dark_main);
    set_gnome_scheme("prefer-dark");
    EXPECT_TRUE(eventually([&] { return page_dark(t, "search") == "true"; }, 10s));
    set_gnome_scheme("prefer-light");
    EXPECT_TRUE(eventually([&] { return page_dark(t, "search") == "false"; }, 10s));
  });
  set_gnome_scheme("default");
}

// The mean brightness (0 to 1) of the screen in the rectangle; -1 when no screenshot came.
double screen_brightness(const std::filesystem::path& shot, int x, int y, int w, int h) {
  using platform::linux_::testing::tool;
  if (tool({"import", "-window", "root", shot.string()}).exit_code != 0) return -1;
  auto r = tool({convert_tool(), shot.string(), "-crop",
                 std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y),
                 "+repage", "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"});
  try {
    return std::stod(r.out);
  } catch (...) {
    return -1;
  }
}

// The colour GTK paints behind the view of the window titled `title` (what shows until its
// page's first frame), as "r g b"; main thread.
std::string window_background(const char* title) {
  std::string out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (!gtk_window_get_title(w) || std::string_view(gtk_window_get_title(w)) != title) continue;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
    cairo_t* cr = cairo_create(surface);
    gtk_render_background(gtk_widget_get_style_context(GTK_WIDGET(w)), cr, 0, 0, 4, 4);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto pixel = *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                               cairo_image_surface_get_stride(surface));
    cairo_surface_destroy(surface);
    out = std::to_string((pixel >> 16) & 255) + " " + std::to_string((pixel >> 8) & 255) + " " +
          std::to_string(pixel & 255);
  }
  g_list_free(all);
  return out;
}

// The portal's answer holds over GNOME's setting, and its changes are followed; the main window
// stays light throughout, on the screen and behind its view.
TEST(GtkColourScheme, PanelsFollowTheSettingsPortal) {
  OSTL_NEEDS_PAGES();
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  StandInPortal portal(1);
  ASSERT_TRUE(portal.ok()) << "the stand-in could not take the portal's name";
  if (gnome_scheme_known()) set_gnome_scheme("prefer-light");
  DesktopApp t;
  auto on_main = [&t](std::function<std::string()> fn) {
    std::promise<std::string> answer;
    t.app->post_main([&] { answer.set_value(fn()); });
    return answer.get_future().get();
  };
  t.run([&] {
    ASSERT_TRUE(t.loaded("search"));
    EXPECT_TRUE(eventually([&] { return page_dark(t, "search") == "true"; }, 10s)) << page_dark(t, "search");
    // The shared glass colours take their dark values.
    EXPECT_EQ(tint(t, "search"), "\"#18201df7\"");
    EXPECT_EQ(on_main([] { return window_background("Ostrolune"); }), "255 255 255");
    ASSERT_TRUE(t.loaded("main"));
    const fs::path shot = t.dir.path() / "screen.png";
    double main = -1;
    // The main window (centred, 1120 x 760): its page has no dark look.
    EXPECT_TRUE(eventually([&] { return (main = screen_brightness(shot, 260, 200, 200, 500)) > 0.6; }, 20s))
        << "the main window's brightness: " << main;
    if (auto dir = screens_dir(); !dir.empty()) {
      Window* search = t.app->window("search");
      ASSERT_TRUE(search->set_position({700, 300}));
      ASSERT_TRUE(search->show());
      EXPECT_TRUE(eventually([&] { return geometry_of_visible("^Ostrolune search$").has_value(); }));
      EXPECT_GE(screen_brightness(dir / "desktop-search-dark.png", 1000, 700, 160, 100), 0);
      ASSERT_TRUE(search->hide());
    }

    portal.set(2);
    EXPECT_TRUE(eventually([&] { return page_dark(t, "search") == "false"; }, 10s));
    EXPECT_EQ(tint(t, "search"), "\"#fafcfbf7\"");
    portal.set(1);
    EXPECT_TRUE(eventually([&] { return page_dark(t, "search") == "true"; }, 10s));
    // GNOME's setting no longer counts once the portal has answered (the main thread has
    // handled its change once a script went through it).
    if (gnome_scheme_known()) {
      set_gnome_scheme("default");
      ASSERT_TRUE(t.loaded("gallery"));
      EXPECT_EQ(page_dark(t, "gallery"), "true");
      EXPECT_EQ(page_dark(t, "search"), "true");
    }
    portal.set(0);
    EXPECT_TRUE(eventually([&] { return page_dark(t, "search") == "false"; }, 10s));
  });
  if (gnome_scheme_known()) set_gnome_scheme("default");
}

// Whether GTK's dark preference is `wanted` once the main loop has handled what is pending, or
// turns so before the time is up (the portal's signal wakes the loop).
bool gtk_prefers_dark_within(bool wanted, std::chrono::milliseconds limit) {
  auto dark = [] {
    gboolean d = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &d, nullptr);
    return bool(d);
  };
  return platform::linux_::testing::loop_until([&] { return dark() == wanted; }, limit);
}

// A portal older than ReadOne is read with Read; the preference goes back as it was when the
// follower goes.
TEST(GtkColourScheme, OlderPortalsAndTheEnd) {
  OSTL_NEEDS_X_SERVER();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  if (gnome_scheme_known()) set_gnome_scheme("default");
  StandInPortal portal(1, /*older=*/true);
  ASSERT_TRUE(portal.ok());
  ASSERT_TRUE(gtk_prefers_dark_within(false, 0ms));
  {
    ColourSchemeFollower follower;
    EXPECT_TRUE(gtk_prefers_dark_within(true, 10s));
    portal.set(2);
    EXPECT_TRUE(gtk_prefers_dark_within(false, 10s));
    portal.set(1);
    EXPECT_TRUE(gtk_prefers_dark_within(true, 10s));
  }
  EXPECT_TRUE(gtk_prefers_dark_within(false, 0ms));
}

// A portal without settings is asked twice (ReadOne, then Read), not again and again: the
// follower once asked it without end, a core's worth of calls on such desktops.
TEST(GtkColourScheme, APortalWithoutSettingsIsAskedNoMore) {
  OSTL_NEEDS_X_SERVER();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  StandInPortal portal(1, /*older=*/false, /*settings=*/false);
  ASSERT_TRUE(portal.ok());
  ColourSchemeFollower follower;
  // Its answers come back through the bus to this thread's main loop.
  using platform::linux_::testing::loop_until;
  ASSERT_TRUE(loop_until([&] { return portal.calls() >= 2; }, 10s));
  // A call and its answer take well under a millisecond here: a follower that asks again would
  // ask hundreds of times in this while.
  EXPECT_FALSE(loop_until([&] { return portal.calls() > 2; }, 300ms)) << portal.calls() << " calls";
}

}  // namespace
}  // namespace ostl::shell
