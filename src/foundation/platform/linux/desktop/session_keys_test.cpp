/*
 * Checks the pure text and number forms first (process names, configuration lines, accelerators,
 * key codes), then the backends through the `Hotkeys` interface. The paired route runs on two
 * simulated desktops whose state the test keeps a share in, so it can look at both sides after the
 * backends are handed over. The GNOME case works on real GSettings objects over the in-memory
 * store, and its steps build on each other: the user's binding must exist before the keys are
 * registered, and the switch goes on before anything is expected in the store.
 */
#include "platform/linux/desktop/session_keys.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/sim/sim.hpp"

namespace ostl::platform::linux_ {
namespace {

// The parse result is dereferenced unchecked, so the text has to be a key that `parse_hotkey`
// accepts.
Hotkey key(const char* text) { return *parse_hotkey(text); }

TEST(SessionKeys, CompositorByItsProcess) {
  // The two edges are at the end: an unfamiliar program still counts as a compositor (`Other`),
  // while an empty name means there is none.
  const std::pair<const char*, Compositor> cases[] = {
      {"sway", Compositor::Sway},      {"kwin_wayland", Compositor::Kwin}, {"kwin_wayland_w", Compositor::Kwin},
      {"gnome-shell", Compositor::Mutter}, {"mutter", Compositor::Mutter}, {"weston", Compositor::Weston},
      {"Hyprland", Compositor::Hyprland}, {"river", Compositor::River},   {"labwc", Compositor::Labwc},
      {"cage", Compositor::Other},     {"", Compositor::None},
  };
  for (const auto& [comm, want] : cases) EXPECT_EQ(compositor_of_process(comm), want) << comm;
}

// The lines each compositor's configuration takes, and the command's quoting.
TEST(SessionKeys, ConfigLines) {
  const std::string cmd = command_line("ostrolune", {"--wheel"});
  EXPECT_EQ(cmd, "ostrolune --wheel");
  // Only words that need it are quoted: the path for its space, the last word for its apostrophe.
  // The apostrophe closes the quotes, adds an escaped one and opens them again, while `--shortcut`
  // stays bare.
  EXPECT_EQ(command_line("/opt/My Apps/ostrolune", {"--shortcut", "it's"}), "'/opt/My Apps/ostrolune' --shortcut 'it'\\''s'");
  // Each row pins a spelling as well as a syntax. Sway wants X key names, so PageUp becomes Prior
  // and Digit1 becomes 1, and modifiers come out in a fixed order: super+shift+F5 gives
  // Shift+Mod4+F5. The fallback for `Other` leaves out `--no-repeat`, and river takes the whole
  // command as one quoted word.
  struct Case {
    Compositor c;
    const char* key;
    std::string line;
  } cases[] = {
      {Compositor::Sway, "alt+q", "bindsym --no-repeat Alt+q exec ostrolune --wheel"},
      {Compositor::Sway, "ctrl+alt+Space", "bindsym --no-repeat Ctrl+Alt+space exec ostrolune --wheel"},
      {Compositor::Sway, "super+shift+F5", "bindsym --no-repeat Shift+Mod4+F5 exec ostrolune --wheel"},
      {Compositor::Sway, "alt+Digit1", "bindsym --no-repeat Alt+1 exec ostrolune --wheel"},
      {Compositor::Sway, "alt+PageUp", "bindsym --no-repeat Alt+Prior exec ostrolune --wheel"},
      {Compositor::Other, "alt+q", "bindsym Alt+q exec ostrolune --wheel"},
      {Compositor::Hyprland, "alt+q", "bind = ALT, q, exec, ostrolune --wheel"},
      {Compositor::River, "ctrl+alt+q", "riverctl map normal Control+Alt q spawn 'ostrolune --wheel'"},
      {Compositor::Labwc, "alt+q", "<keybind key=\"A-q\"><action name=\"Execute\" command=\"ostrolune --wheel\"/></keybind>"},
      {Compositor::Weston, "alt+q", "ostrolune --wheel"},
  };
  for (const auto& c : cases) EXPECT_EQ(config_line(c.c, key(c.key), cmd), c.line) << c.key;
}

// GNOME's accelerators both ways, and Qt's key codes for KDE.
TEST(SessionKeys, DesktopKeyForms) {
  EXPECT_EQ(gnome_key(key("alt+q")), "<Alt>q");
  EXPECT_EQ(gnome_key(key("ctrl+shift+super+F5")), "<Control><Shift><Super>F5");
  EXPECT_EQ(gnome_key(key("alt+Space")), "<Alt>space");
  // A round trip through GNOME's form must give back an equal key, including digits, punctuation
  // and the keypad, whose names differ between the two forms.
  for (const char* text : {"alt+q", "ctrl+alt+Space", "super+F12", "alt+shift+v", "alt+Digit1", "ctrl+Backquote",
                           "alt+PageDown", "ctrl+Numpad5"}) {
    EXPECT_EQ(parse_gnome_key(gnome_key(key(text))), key(text)) << text;
  }
  // GNOME's own spellings are accepted too: Primary reads as ctrl, and a capital T is the same key
  // as t.
  EXPECT_EQ(parse_gnome_key("<Primary><Alt>T"), key("ctrl+alt+t"));
  EXPECT_EQ(parse_gnome_key("<Super>Page_Up"), key("super+PageUp"));
  EXPECT_EQ(parse_gnome_key("<Alt>F4"), key("alt+F4"));
  // In turn: nothing at all, a modifier without a key, an unknown modifier, a key with no
  // counterpart here, and a bracket that never closes.
  for (const char* bad : {"", "<Alt>", "<Nope>q", "<Alt>XF86AudioMute", "<Alt"}) EXPECT_EQ(parse_gnome_key(bad), std::nullopt) << bad;
  // Modifiers are bits or'ed onto the key code, and a letter uses its capital: alt+q is 0x08000000
  // | 0x51 = 0x08000051. A keypad digit is the plain digit with one more bit.
  EXPECT_EQ(qt_key(key("alt+q")), 0x08000000 | 'Q');
  EXPECT_EQ(qt_key(key("ctrl+shift+F5")), 0x04000000 | 0x02000000 | 0x01000034);
  EXPECT_EQ(qt_key(key("super+Space")), 0x10000000 | 0x20);
  EXPECT_EQ(qt_key(key("alt+Numpad3")), 0x08000000 | 0x20000000 | '3');
}

// The line route takes every key and tells the line that binds it; nothing is refused.
TEST(SessionKeys, LineRouteTellsTheLine) {
  auto keys = make_line_hotkeys(Compositor::Sway, "ostrolune");
  // Registering succeeds although the key isn't live yet; the binding then says so with `bound`
  // false and hands over the line to add.
  ASSERT_TRUE(keys->register_key(key("alt+v"), {"gallery", "Show or hide the gallery", {"--gallery"}}));
  const KeyBinding b = keys->binding(key("alt+v"));
  EXPECT_EQ(b.route, KeyRoute::ConfigLine);
  EXPECT_FALSE(b.bound);
  EXPECT_EQ(b.line, "bindsym --no-repeat Alt+v exec ostrolune --gallery");
  EXPECT_NE(b.how.find("sway config"), std::string::npos) << b.how;
  EXPECT_TRUE(keys->unregister_key(key("alt+v")));
  EXPECT_EQ(keys->binding(key("alt+v")).route, KeyRoute::None);
}

// The desktop's route beside the grab: both take the key, the desktop's refusal is the key's
// (the grab lets it go again), and a press both deliver reaches the handler once.
TEST(SessionKeys, PairedRoutes) {
  // Each side gets its own state, so a key can be refused or pressed on one without the other
  // noticing.
  auto desk_state = std::make_shared<sim::Desktop>(), grab_state = std::make_shared<sim::Desktop>();
  auto paired = pair_hotkeys(sim::make_sim_hotkeys(desk_state), sim::make_sim_hotkeys(grab_state));
  std::vector<std::string> calls;
  paired->set_handler([&](const Hotkey& k, KeyState s) { calls.push_back(k.text() + (s == KeyState::Pressed ? " down" : " up")); });
  ASSERT_TRUE(paired->register_key(key("alt+q"), {"wheel", "Wheel", {"--wheel"}}));
  EXPECT_TRUE(desk_state->registered.contains("alt+KeyQ"));
  EXPECT_TRUE(grab_state->registered.contains("alt+KeyQ"));
  EXPECT_TRUE(paired->binding(key("alt+q")).x11_windows);

  // Only the desktop's side refuses here. Its words must come through unchanged, and the grab must
  // not keep the key, or it would still fire for a key reported as refused.
  desk_state->refuse["alt+KeyV"] = "held elsewhere";
  auto refused = paired->register_key(key("alt+v"), {"gallery", "Gallery", {"--gallery"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "held elsewhere");
  EXPECT_FALSE(grab_state->registered.contains("alt+KeyV"));
  EXPECT_FALSE(paired->is_registered(key("alt+v")));

  // The same press arrives from both sides, desktop first. One down and one up in `calls` shows
  // that the second delivery was dropped whole, not just its down half.
  ASSERT_TRUE(sim::press_hotkey(*desk_state, "alt+q"));
  ASSERT_TRUE(sim::press_hotkey(*grab_state, "alt+q"));
  EXPECT_EQ(calls, (std::vector<std::string>{"alt+KeyQ down", "alt+KeyQ up"}));

  ASSERT_TRUE(paired->unregister_key(key("alt+q")));
  EXPECT_FALSE(desk_state->registered.contains("alt+KeyQ"));
  EXPECT_FALSE(grab_state->registered.contains("alt+KeyQ"));
}

// GNOME's keyboard settings, in a settings store of the test's own: nothing is written while the
// switch is off; on, each key becomes a custom keybinding running its command, kept in step and
// taken out again; a key GNOME or the user already has is refused in GNOME's words and left alone.
TEST(SessionKeys, GnomeKeybindings) {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  // GSettings picks its backend once per process, so the environment variable has to be set before
  // this first use. An error here skips the test before the helpers below run, since
  // `g_settings_new` aborts the process when a schema isn't installed.
  auto made = make_gnome_hotkeys("/opt/ostrolune/bin/ostrolune");
  if (!made) GTEST_SKIP() << made.error();
  auto& keys = *made;
  // Reads the list afresh on every call, in stored order, so the comparisons below also check that
  // the user's entry keeps its place in front.
  auto paths = [] {
    GSettings* s = g_settings_new("org.gnome.settings-daemon.plugins.media-keys");
    gchar** v = g_settings_get_strv(s, "custom-keybindings");
    std::vector<std::string> out;
    for (gchar** p = v; *p; ++p) out.emplace_back(*p);
    g_strfreev(v);
    g_object_unref(s);
    return out;
  };
  // The schema has no fixed path, so each custom keybinding is read by giving its own.
  auto custom = [](const std::string& path, const char* field) {
    GSettings* s = g_settings_new_with_path("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding", path.c_str());
    gchar* v = g_settings_get_string(s, field);
    std::string out = v;
    g_free(v);
    g_object_unref(s);
    return out;
  };
  // The user's own binding on Alt+V.
  const std::string mine = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
  {
    GSettings* s = g_settings_new_with_path("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding", mine.c_str());
    g_settings_set_string(s, "name", "Terminal");
    g_settings_set_string(s, "command", "xterm");
    g_settings_set_string(s, "binding", "<Alt>v");
    g_object_unref(s);
    GSettings* list = g_settings_new("org.gnome.settings-daemon.plugins.media-keys");
    // GSettings takes a string array that ends in a null pointer.
    const gchar* one[] = {mine.c_str(), nullptr};
    g_settings_set_strv(list, "custom-keybindings", one);
    g_object_unref(list);
  }
  const std::string wheel_path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/ostrolune-wheel/";

  // While the switch is off both registrations succeed, even Alt+V, which the user already has;
  // the clash is only reported once the switch goes on.
  ASSERT_TRUE(keys->register_key(key("alt+q"), {"wheel", "Open the wheel on the selected files", {"--wheel"}}));
  ASSERT_TRUE(keys->register_key(key("alt+v"), {"gallery", "Show or hide the gallery", {"--gallery"}}));
  EXPECT_FALSE(keys->switched_on());
  EXPECT_EQ(paths(), std::vector<std::string>{mine});
  EXPECT_FALSE(keys->binding(key("alt+q")).bound);
  EXPECT_EQ(keys->binding(key("alt+q")).route, KeyRoute::Gnome);

  // One taken key doesn't fail the switch: the wheel's key is written and appended after the
  // user's, while Alt+V carries its refusal in its own binding.
  ASSERT_TRUE(keys->set_switch(true));
  EXPECT_TRUE(keys->switched_on());
  EXPECT_EQ(paths(), (std::vector<std::string>{mine, wheel_path}));
  EXPECT_EQ(custom(wheel_path, "binding"), "<Alt>q");
  EXPECT_EQ(custom(wheel_path, "command"), "/opt/ostrolune/bin/ostrolune --wheel");
  EXPECT_EQ(custom(wheel_path, "name"), "Ostrolune: Open the wheel on the selected files");
  EXPECT_TRUE(keys->binding(key("alt+q")).bound);
  const KeyBinding taken = keys->binding(key("alt+v"));
  EXPECT_FALSE(taken.bound);
  EXPECT_EQ(taken.refusal, "GNOME's keyboard settings already use this key for your shortcut \u201cTerminal\u201d");
  EXPECT_EQ(custom(mine, "command"), "xterm");

  // A new key while on: refused when GNOME has it (Alt+Space opens the window menu), else
  // written at once and taken out again.
  auto refused = keys->register_key(key("alt+Space"), {"search", "Search your files", {"--search"}});
  ASSERT_FALSE(refused);
  // `rfind` with position 0 tests for a prefix, which leaves GNOME's title for the action, after
  // the opening quote, unchecked.
  EXPECT_EQ(refused.error().rfind("GNOME's keyboard settings already use this key for \u201c", 0), 0u) << refused.error();
  // The path ends in the action's id, so "shortcut-k" is stored under "ostrolune-shortcut-k" and
  // can be found again for removal.
  const std::string k_path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/ostrolune-shortcut-k/";
  ASSERT_TRUE(keys->register_key(key("ctrl+alt+j"), {"shortcut-k", "K", {"--shortcut", "k"}}));
  EXPECT_EQ(custom(k_path, "binding"), "<Control><Alt>j");
  EXPECT_EQ(custom(k_path, "command"), "/opt/ostrolune/bin/ostrolune --shortcut k");
  ASSERT_TRUE(keys->unregister_key(key("ctrl+alt+j")));
  const auto after = paths();
  EXPECT_EQ(std::count(after.begin(), after.end(), k_path), 0);

  // Off: every binding of ours goes, the user's stays.
  ASSERT_TRUE(keys->set_switch(false));
  EXPECT_FALSE(keys->switched_on());
  EXPECT_EQ(paths(), std::vector<std::string>{mine});
  EXPECT_EQ(custom(wheel_path, "binding"), "");
  EXPECT_EQ(custom(mine, "binding"), "<Alt>v");
}

}  // namespace
}  // namespace ostl::platform::linux_
