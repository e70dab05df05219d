// GNOME's keyboard settings: a custom keybinding per key that runs the key's command line, written
// only while the user has this turned on, never on a key GNOME already uses.
#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop/main_thread.hpp"
#include "platform/linux/desktop/session_keys.hpp"

namespace ostl::platform::linux_ {
namespace {

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustomSchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kListKey = "custom-keybindings";
// This prefix is the only mark that tells our entries from the user's, and the switch's state is
// read from it too. Entries written under another prefix would count as the user's own.
constexpr const char* kOurPrefix = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/ostrolune-";
// Schemas whose keys are GNOME's own shortcuts.
constexpr const char* kShortcutSchemas[] = {
    "org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings", "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings", kMediaKeys};

// g_settings_new aborts the program when a schema isn't installed, so a schema that may be absent
// has to be looked up here first. TRUE searches the parent sources as well.
bool have_schema(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (!schema) return false;
  g_settings_schema_unref(schema);
  return true;
}

std::vector<std::string> strings_of(GSettings* s, const char* key) {
  gchar** values = g_settings_get_strv(s, key);
  std::vector<std::string> out;
  for (gchar** v = values; v && *v; ++v) out.emplace_back(*v);
  g_strfreev(values);
  return out;
}

// The array only borrows the strings' pointers and must end with a null, as GSettings expects.
void set_strings(GSettings* s, const char* key, const std::vector<std::string>& values) {
  std::vector<const gchar*> c;
  for (const auto& v : values) c.push_back(v.c_str());
  c.push_back(nullptr);
  g_settings_set_strv(s, key, c.data());
}

// Holds one reference to a GSettings object and drops it on every way out of the scope.
struct Owned {
  GSettings* s;
  explicit Owned(GSettings* p) : s(p) {}
  ~Owned() {
    if (s) g_object_unref(s);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// Characters other than a to z, 0 to 9 and '-' become '-', so the id "paste_2" ends the path with
// "paste-2/". Ids must still differ after this, or two purposes share one entry. GSettings
// requires the closing slash.
std::string our_path(const KeyPurpose& p) {
  std::string id;
  for (char c : p.id) id += ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') ? c : '-';
  return std::string(kOurPrefix) + id + "/";
}

// keys_ lists what was registered in this run, while the settings themselves say what is written
// and whether the switch is on. Keys can be registered with the switch off; set_switch(true)
// writes them later. Methods that use both on_glib_main and the lock take the lock inside the
// function they pass, so no caller holds it while waiting for that function to start.
class GnomeHotkeys final : public Hotkeys {
 public:
  explicit GnomeHotkeys(std::string program) : program_(std::move(program)) {}

  void set_handler(Handler) override {}  // the presses come as command lines

  using Hotkeys::register_key;
  std::expected<void, std::string> register_key(const Hotkey& key, const KeyPurpose& purpose) override {
    return on_glib_main([&]() -> std::expected<void, std::string> {
      std::lock_guard lock(mu_);
      if (keys_.contains(key.text())) return std::unexpected("The hotkey " + key.text() + " is already registered");
      // A key GNOME uses stays listed with GNOME's reason, and nothing is written for it.
      if (switched_on_locked()) {
        if (auto holder = holder_of(key)) {
          // The key is kept although an error is returned: is_registered then says yes, binding()
          // can give the reason, and set_switch(true) tries it again.
          keys_[key.text()] = {key, purpose, refusal(*holder)};
          return std::unexpected(refusal(*holder));
        }
        write(key, purpose);
      }
      keys_[key.text()] = {key, purpose, {}};
      return {};
    });
  }

  std::expected<void, std::string> unregister_key(const Hotkey& key) override {
    return on_glib_main([&]() -> std::expected<void, std::string> {
      std::lock_guard lock(mu_);
      auto it = keys_.find(key.text());
      if (it == keys_.end()) return std::unexpected("The hotkey " + key.text() + " is not registered");
      // Comes before the erase, which would destroy the purpose the path is made from. If nothing
      // was written for the key, there is simply no path to drop from the list.
      remove_paths({our_path(it->second.purpose)});
      keys_.erase(it);
      return {};
    });
  }

  bool is_registered(const Hotkey& key) const override {
    std::lock_guard lock(mu_);
    return keys_.contains(key.text());
  }

  KeyBinding binding(const Hotkey& key) const override {
    return on_glib_main([&]() -> KeyBinding {
      std::lock_guard lock(mu_);
      KeyBinding b;
      auto it = keys_.find(key.text());
      if (it == keys_.end()) return b;
      b.route = KeyRoute::Gnome;
      b.how = "in GNOME's keyboard settings";
      b.line = command_line(program_, it->second.purpose.words);
      b.refusal = it->second.refusal;
      // Looked up in the settings each time, so an entry the user deleted there no longer shows as
      // bound.
      b.bound = b.refusal.empty() && written(it->second.purpose);
      return b;
    });
  }

  KeyBinding service_route() const override {
    return on_glib_main([&]() -> KeyBinding {
      KeyBinding b;
      b.route = KeyRoute::Gnome;
      // No lock is taken here, because switched_on() takes it and a std::mutex can't be locked
      // twice by one thread.
      b.bound = switched_on();
      b.how = b.bound ? "Ostrolune's keys work over every window, in GNOME's keyboard settings."
                      : "Ostrolune's keys work while an X11 program's window is in front; to have them work over every "
                        "window, turn on \u201cAdd Ostrolune's keys to GNOME's keyboard settings\u201d in Ostrolune's Settings.";
      return b;
    });
  }

  bool has_switch() const override { return true; }
  bool switched_on() const override {
    return on_glib_main([&]() -> bool {
      std::lock_guard lock(mu_);
      return switched_on_locked();
    });
  }

  std::expected<void, std::string> set_switch(bool on) override {
    return on_glib_main([&]() -> std::expected<void, std::string> {
      std::lock_guard lock(mu_);
      if (!on) {
        Owned list(g_settings_new(kMediaKeys));
        std::vector<std::string> ours;
        // Chosen by prefix and not from keys_, so entries left by an earlier run go too.
        for (const auto& p : strings_of(list.s, kListKey))
          if (p.starts_with(kOurPrefix)) ours.push_back(p);
        remove_paths(ours);
        for (auto& [text, entry] : keys_) entry.refusal.clear();
        return {};
      }
      // Each key is checked anew, since GNOME's shortcuts may have changed. A taken key is skipped
      // and keeps its reason while the others are written, and the call still succeeds.
      for (auto& [text, entry] : keys_) {
        if (auto holder = holder_of(entry.key)) {
          entry.refusal = refusal(*holder);
          continue;
        }
        entry.refusal.clear();
        write(entry.key, entry.purpose);
      }
      g_settings_sync();
      return {};
    });
  }

 private:
  struct Entry {
    Hotkey key;
    KeyPurpose purpose;
    std::string refusal;  // GNOME uses the key: nothing is written for it
  };

  static std::string refusal(const std::string& holder) {
    return "GNOME's keyboard settings already use this key for " + holder;
  }

  // The caller holds mu_. No flag is stored: the switch counts as on while the list has at least
  // one path of ours, so a later run finds it as it was left.
  bool switched_on_locked() const {
    Owned list(g_settings_new(kMediaKeys));
    for (const auto& p : strings_of(list.s, kListKey))
      if (p.starts_with(kOurPrefix)) return true;
    return false;
  }

  bool written(const KeyPurpose& purpose) const {
    Owned list(g_settings_new(kMediaKeys));
    const std::string path = our_path(purpose);
    for (const auto& p : strings_of(list.s, kListKey))
      if (p == path) return true;
    return false;
  }

  // What GNOME already does on the key: one of its own shortcuts, or a custom one that isn't ours.
  std::optional<std::string> holder_of(const Hotkey& key) const {
    for (const char* id : kShortcutSchemas) {
      if (!have_schema(id)) continue;
      Owned s(g_settings_new(id));
      GSettingsSchema* schema = nullptr;
      // g_object_get hands out a new reference to the schema, which is released after the loop.
      g_object_get(s.s, "settings-schema", &schema, nullptr);
      if (!schema) continue;
      gchar** names = g_settings_schema_list_keys(schema);
      std::optional<std::string> found;
      for (gchar** n = names; n && *n && !found; ++n) {
        GVariant* v = g_settings_get_value(s.s, *n);
        std::vector<std::string> accels;
        // A shortcut may be stored as a list of keys or as a single one. Settings of other types
        // leave accels empty and can't match.
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
          gsize count = 0;
          const gchar** a = g_variant_get_strv(v, &count);
          for (gsize i = 0; i < count; ++i) accels.emplace_back(a[i]);
          // Only the array is freed; its strings belong to the variant, so they were copied before
          // that is released.
          g_free(a);
        } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
          accels.emplace_back(g_variant_get_string(v, nullptr));
        }
        g_variant_unref(v);
        for (const auto& accel : accels) {
          // Parsed keys are compared, not their text, so two spellings that parse alike count as
          // the same key. What doesn't parse is passed over.
          auto theirs = parse_gnome_key(accel);
          if (!theirs || !(*theirs == key)) continue;
          GSettingsSchemaKey* k = g_settings_schema_get_key(schema, *n);
          const gchar* summary = g_settings_schema_key_get_summary(k);
          found = std::string("\u201c") + (summary && *summary ? summary : *n) + "\u201d";
          g_settings_schema_key_unref(k);
          break;
        }
      }
      g_strfreev(names);
      g_settings_schema_unref(schema);
      if (found) return found;
    }
    Owned list(g_settings_new(kMediaKeys));
    for (const auto& path : strings_of(list.s, kListKey)) {
      // Without this, turning the switch on again would find our own entry on each key and refuse
      // it.
      if (path.starts_with(kOurPrefix)) continue;
      // This schema has no fixed path: every custom shortcut is one instance of it, so the path
      // must be given.
      Owned custom(g_settings_new_with_path(kCustomSchema, path.c_str()));
      gchar* binding = g_settings_get_string(custom.s, "binding");
      gchar* name = g_settings_get_string(custom.s, "name");
      auto theirs = parse_gnome_key(binding ? binding : "");
      std::optional<std::string> found;
      if (theirs && *theirs == key) found = std::string("your shortcut \u201c") + (name ? name : "") + "\u201d";
      g_free(binding);
      g_free(name);
      if (found) return found;
    }
    return std::nullopt;
  }

  // The entry is filled in before its path joins the list, so a listed path already has its
  // values. The path depends on the purpose alone, so writing the same purpose with another key
  // replaces the old binding instead of adding one.
  void write(const Hotkey& key, const KeyPurpose& purpose) {
    const std::string path = our_path(purpose);
    Owned custom(g_settings_new_with_path(kCustomSchema, path.c_str()));
    g_settings_set_string(custom.s, "name", ("Ostrolune: " + purpose.label).c_str());
    g_settings_set_string(custom.s, "command", command_line(program_, purpose.words).c_str());
    g_settings_set_string(custom.s, "binding", gnome_key(key).c_str());
    Owned list(g_settings_new(kMediaKeys));
    std::vector<std::string> paths = strings_of(list.s, kListKey);
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
      paths.push_back(path);
      set_strings(list.s, kListKey, paths);
    }
    // GSettings writes in the background; this waits until the changes have gone out.
    g_settings_sync();
  }

  // Paths leave the list before their values are reset, the reverse of write(). The user's own
  // paths keep their order.
  void remove_paths(const std::vector<std::string>& gone) {
    if (gone.empty()) return;
    Owned list(g_settings_new(kMediaKeys));
    std::vector<std::string> paths = strings_of(list.s, kListKey);
    std::erase_if(paths, [&](const std::string& p) { return std::find(gone.begin(), gone.end(), p) != gone.end(); });
    set_strings(list.s, kListKey, paths);
    for (const auto& p : gone) {
      Owned custom(g_settings_new_with_path(kCustomSchema, p.c_str()));
      // Leaving the list doesn't erase an entry's values, so each is reset as well.
      for (const char* k : {"name", "command", "binding"}) g_settings_reset(custom.s, k);
    }
    g_settings_sync();
  }

  std::string program_;
  // Mutable because the const queries lock it too.
  mutable std::mutex mu_;
  // Keyed by Hotkey::text(), so there is one entry for each key text.
  std::map<std::string, Entry> keys_;
};

}  // namespace

std::expected<std::unique_ptr<Hotkeys>, std::string> make_gnome_hotkeys(std::string program) {
  // Both schemas are checked once here, because the class opens them later without asking again.
  if (!have_schema(kMediaKeys) || !have_schema(kCustomSchema))
    return std::unexpected(std::string("GNOME's keyboard settings (gnome-settings-daemon's schemas) aren't installed"));
  return std::make_unique<GnomeHotkeys>(std::move(program));
}

}  // namespace ostl::platform::linux_
