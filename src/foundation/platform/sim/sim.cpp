#include "platform/sim/sim.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/hash.hpp"
#include "core/paths.hpp"

namespace ostl::platform::sim {
namespace {

namespace fs = std::filesystem;
using Lock = std::lock_guard<std::mutex>;

class SimBase {
 public:
  explicit SimBase(std::shared_ptr<Desktop> desktop) : d_(std::move(desktop)) {}

 protected:
  std::shared_ptr<Desktop> d_;
};

std::expected<fs::path, std::string> app_data_of(const Desktop& d) {
  Lock lock(d.mu);
  if (d.app_data_fails || d.config_home.empty())
    return std::unexpected(std::string("The application-data folder can't be found"));
  return d.config_home / kAppIdentifier;
}

class SimPaths final : public Paths, SimBase {
 public:
  using SimBase::SimBase;
  std::expected<fs::path, std::string> app_data_dir() const override { return app_data_of(*d_); }
  fs::path temp_dir() const override {
    Lock lock(d_->mu);
    return d_->temp;
  }
  std::expected<fs::path, std::string> downloads_dir() const override {
    Lock lock(d_->mu);
    if (d_->downloads.empty()) return std::unexpected(std::string("The downloads folder can't be found"));
    return d_->downloads;
  }
  std::expected<fs::path, std::string> home_dir() const override {
    Lock lock(d_->mu);
    if (d_->home.empty()) return std::unexpected(std::string("The home folder can't be found"));
    return d_->home;
  }
  std::expected<fs::path, std::string> local_data_dir() const override {
    Lock lock(d_->mu);
    if (d_->local_data.empty()) return std::unexpected(std::string("unknown path"));
    return d_->local_data / kAppIdentifier;
  }
  std::expected<fs::path, std::string> pictures_dir() const override {
    Lock lock(d_->mu);
    if (d_->pictures.empty()) return std::unexpected(std::string("unknown path"));
    return d_->pictures;
  }
};

class SimNotifier final : public Notifier, SimBase {
 public:
  using SimBase::SimBase;
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    Lock lock(d_->mu);
    if (d_->notify_fails) return std::unexpected(std::string("The notification could not be shown"));
    d_->notifications.emplace_back(title, body);
    d_->changed.notify_all();
    return {};
  }
};

class SimOpener final : public Opener, SimBase {
 public:
  using SimBase::SimBase;
  std::expected<void, std::string> open_path(const fs::path& path) override {
    return record("open:" + core::path_to_utf8(path));
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    if (!url_scheme_allowed(url)) return std::unexpected(std::string("Not allowed to open that address"));
    return record("url:" + url);
  }
  std::expected<void, std::string> reveal(const fs::path& path) override {
    return record("reveal:" + core::path_to_utf8(path));
  }

 private:
  std::expected<void, std::string> record(std::string entry) {
    Lock lock(d_->mu);
    if (d_->open_error) return std::unexpected(*d_->open_error);
    d_->opened.push_back(std::move(entry));
    return {};
  }
};

class SimDialogs final : public Dialogs, SimBase {
 public:
  using SimBase::SimBase;
  std::optional<std::vector<fs::path>> open_files(const std::string&, const std::vector<FileFilter>&,
                                                  bool multiple) override {
    Lock lock(d_->mu);
    auto answer = std::exchange(d_->next_open_files, std::nullopt);
    // A single-pick dialog can't give more than one file.
    if (answer && !multiple && answer->size() > 1) answer->resize(1);
    return answer;
  }
  std::optional<fs::path> pick_folder(const std::string&) override {
    Lock lock(d_->mu);
    return std::exchange(d_->next_pick_folder, std::nullopt);
  }
  void message(const std::string& title, const std::string& text) override {
    Lock lock(d_->mu);
    d_->messages.push_back(title + ": " + text);
  }
  bool confirm(const std::string& title, const std::string& text) override {
    Lock lock(d_->mu);
    d_->messages.push_back(title + ": " + text);
    return d_->next_confirm;
  }
  bool confirm_action(const std::string& title, const std::string& question, const std::string& label) override {
    Lock lock(d_->mu);
    d_->messages.push_back(title + ": " + question + " [" + label + "|Cancel]");
    return d_->next_confirm;
  }
};

class SimAutostart final : public Autostart, SimBase {
 public:
  using SimBase::SimBase;
  std::expected<bool, std::string> is_enabled() const override {
    Lock lock(d_->mu);
    if (d_->autostart_error) return std::unexpected(*d_->autostart_error);
    return d_->autostart_enabled;
  }
  std::expected<void, std::string> enable() override { return set(true); }
  std::expected<void, std::string> disable() override { return set(false); }

 private:
  std::expected<void, std::string> set(bool on) {
    Lock lock(d_->mu);
    if (d_->autostart_error) return std::unexpected(*d_->autostart_error);
    d_->autostart_enabled = on;
    return {};
  }
};

class SimHotkeys final : public Hotkeys, SimBase {
 public:
  using SimBase::SimBase;
  void set_handler(Handler handler) override {
    Lock lock(d_->mu);
    d_->hotkey_handler = std::move(handler);
  }
  using Hotkeys::register_key;
  std::expected<void, std::string> register_key(const Hotkey& key, const KeyPurpose& purpose) override {
    const std::string text = key.text();
    Lock lock(d_->mu);
    d_->hotkey_calls.push_back("register:" + text);
    if (auto it = d_->refuse.find(text); it != d_->refuse.end()) return std::unexpected(it->second);
    if (!d_->registered.insert(text).second)
      return std::unexpected("The hotkey " + text + " is already registered");
    d_->hotkey_purposes[text] = purpose;
    return {};
  }
  std::expected<void, std::string> unregister_key(const Hotkey& key) override {
    const std::string text = key.text();
    Lock lock(d_->mu);
    d_->hotkey_calls.push_back("unregister:" + text);
    if (d_->registered.erase(text) == 0)
      return std::unexpected("The hotkey " + text + " is not registered");
    return {};
  }
  bool is_registered(const Hotkey& key) const override {
    const std::string text = key.text();
    Lock lock(d_->mu);
    return d_->registered.contains(text);
  }
};

class SimTray final : public Tray, SimBase {
 public:
  using SimBase::SimBase;
  std::expected<void, std::string> create(const std::vector<TrayItem>& items, const std::string& tooltip,
                                          bool light_theme, MenuHandler on_menu) override {
    Lock lock(d_->mu);
    if (d_->tray_error) return std::unexpected(*d_->tray_error);
    d_->tray_created = true;
    d_->tray_items = items;
    d_->tray_tooltip = tooltip;
    d_->tray_light = light_theme;
    d_->tray_handler = std::move(on_menu);
    d_->changed.notify_all();
    return {};
  }
  void set_item_text(const std::string& id, const std::string& text) override {
    Lock lock(d_->mu);
    for (auto& item : d_->tray_items)
      if (item.id == id) item.text = text;
  }
  void set_tooltip(const std::string& tooltip) override {
    Lock lock(d_->mu);
    d_->tray_tooltip = tooltip;
  }
};

class SimTheme final : public Theme, SimBase {
 public:
  using SimBase::SimBase;
  std::optional<bool> system_uses_light_theme() const override {
    Lock lock(d_->mu);
    return d_->light_theme;
  }
  std::expected<void, std::string> set_light_theme(bool light) override {
    Lock lock(d_->mu);
    if (d_->theme_error) return std::unexpected(*d_->theme_error);
    d_->light_theme = light;
    return {};
  }
};

}  // namespace

std::unique_ptr<Dialogs> make_sim_dialogs(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimDialogs>(std::move(desktop));
}
std::unique_ptr<Hotkeys> make_sim_hotkeys(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimHotkeys>(std::move(desktop));
}
std::unique_ptr<Tray> make_sim_tray(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimTray>(std::move(desktop));
}
std::unique_ptr<Theme> make_sim_theme(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimTheme>(std::move(desktop));
}

namespace {

class SimClipboard final : public Clipboard, SimBase {
 public:
  using SimBase::SimBase;
  std::uint32_t sequence() const override {
    Lock lock(d_->mu);
    return d_->clipboard_sequence;
  }
  std::expected<std::string, std::string> read_text() override {
    Lock lock(d_->mu);
    if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
    if (!d_->clipboard_text) return std::unexpected(std::string(kClipboardEmptyText));
    const std::string& t = *d_->clipboard_text;
    return t.substr(0, t.find('\0'));
  }
  std::expected<std::vector<fs::path>, std::string> read_files() override {
    Lock lock(d_->mu);
    if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
    if (!d_->clipboard_files) return std::unexpected(std::string(kClipboardEmptyText));
    return *d_->clipboard_files;
  }
  std::expected<void, std::string> write_text(std::string_view text) override {
    return changing([&]() -> std::expected<void, std::string> {
      Lock lock(d_->mu);
      if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
      empty_locked();
      if (d_->clipboard_set_fails) return std::unexpected(unknown(kClipboardSetTextStep));
      d_->clipboard_text = std::string(text);
      return {};
    });
  }
  std::expected<void, std::string> write_files(const std::vector<fs::path>& files) override {
    return changing([&]() -> std::expected<void, std::string> {
      Lock lock(d_->mu);
      if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
      if (files.empty()) return std::unexpected(std::string(kClipboardConversionText));
      if (d_->clipboard_set_fails) return std::unexpected(unknown("Could not place the file list on the clipboard"));
      d_->clipboard_files = files;
      d_->clipboard_secret = false;
      ++d_->clipboard_sequence;
      return {};
    });
  }
  std::expected<ClipboardPicture, std::string> read_picture() override {
    Lock lock(d_->mu);
    if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
    if (!d_->clipboard_picture) return std::unexpected(std::string(kClipboardEmptyText));
    return *d_->clipboard_picture;
  }
  std::expected<void, std::string> write_picture(std::string png, std::string) override {
    return changing([&]() -> std::expected<void, std::string> {
      Lock lock(d_->mu);
      if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
      empty_locked();
      if (d_->clipboard_set_fails) return std::unexpected(unknown("Could not place the picture on the clipboard"));
      d_->clipboard_picture = ClipboardPicture{std::move(png), "image/png"};
      return {};
    });
  }
  bool on_change(std::function<void()> changed) override {
    Lock lock(d_->mu);
    changed_ = std::move(changed);
    return true;
  }
  bool marked_secret() override {
    Lock lock(d_->mu);
    return d_->clipboard_secret;
  }
  ClipboardSnapshot snapshot() override {
    Lock lock(d_->mu);
    ClipboardSnapshot out;
    if (d_->clipboard_text) out.forms.push_back({kTextTarget, kTextTarget, 8, *d_->clipboard_text});
    if (d_->clipboard_files) {
      std::string list;
      for (const fs::path& f : *d_->clipboard_files) list += core::path_to_utf8(f) + '\n';
      out.forms.push_back({kFilesTarget, kFilesTarget, 8, list});
    }
    if (d_->clipboard_picture) {
      const ClipboardPicture& p = *d_->clipboard_picture;
      out.forms.push_back({p.type, p.type, 8, p.bytes});
    }
    return out;
  }
  std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) override {
    return changing([&]() -> std::expected<void, std::string> {
      Lock lock(d_->mu);
      if (!snapshot.complete || snapshot.forms.empty()) return std::unexpected(std::string(kClipboardNotPutBackText));
      if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
      empty_locked();
      for (const ClipboardForm& f : snapshot.forms) {
        if (f.target == kTextTarget) d_->clipboard_text = f.data;
        if (f.target.starts_with("image/")) d_->clipboard_picture = ClipboardPicture{f.data, f.type};
        if (f.target != kFilesTarget) continue;
        std::vector<fs::path> files;
        std::string_view rest = f.data;
        while (!rest.empty()) {
          const std::size_t nl = rest.find('\n');
          files.push_back(core::path_from_utf8(rest.substr(0, nl)));
          rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        }
        d_->clipboard_files = std::move(files);
      }
      return {};
    });
  }

 private:
  // Runs a write and tells the listener when it changed the clipboard.
  template <class F>
  std::expected<void, std::string> changing(F write) {
    std::uint32_t before = 0;
    {
      Lock lock(d_->mu);
      before = d_->clipboard_sequence;
    }
    auto done = write();
    std::function<void()> changed;
    {
      Lock lock(d_->mu);
      if (d_->clipboard_sequence != before) changed = changed_;
    }
    if (changed) changed();
    return done;
  }
  std::function<void()> changed_;
  static constexpr const char* kTextTarget = "UTF8_STRING";
  static constexpr const char* kFilesTarget = "files";
  void empty_locked() {
    d_->clipboard_text.reset();
    d_->clipboard_files.reset();
    d_->clipboard_picture.reset();
    d_->clipboard_secret = false;
    ++d_->clipboard_sequence;
  }
  // The six tries of a real open; the sim does not wait between them.
  bool open_locked() {
    for (int i = 0; i < kClipboardOpenTries; ++i) {
      ++d_->clipboard_open_attempts;
      if (d_->clipboard_busy_opens <= 0) return true;
      --d_->clipboard_busy_opens;
    }
    return false;
  }
  static std::string unknown(std::string_view step) {
    std::string t = kClipboardUnknownText;
    t.replace(t.find("{}"), 2, step);
    return t;
  }
};

class SimInput final : public Input, SimBase {
 public:
  using SimBase::SimBase;
  WindowHandle foreground_window() override {
    Lock lock(d_->mu);
    return d_->foreground;
  }
  std::optional<fs::path> window_program(WindowHandle window) override {
    Lock lock(d_->mu);
    auto it = d_->programs.find(window);
    if (it == d_->programs.end()) return std::nullopt;
    return it->second;
  }
  bool activate_window(WindowHandle window) override {
    Lock lock(d_->mu);
    d_->activated.push_back(window);
    if (window == 0) return false;
    d_->foreground = window;
    return true;
  }
  bool key_down(std::uint16_t vk) override {
    Lock lock(d_->mu);
    return d_->keys_down.contains(vk);
  }
  void send_keys(std::span<const KeyEvent> events) override {
    std::function<void(const std::vector<KeyEvent>&)> hook;
    std::vector<KeyEvent> batch(events.begin(), events.end());
    {
      Lock lock(d_->mu);
      for (const auto& e : batch) {
        if (e.up) d_->keys_down.erase(e.vk);
      }
      d_->key_batches.push_back(batch);
      hook = d_->on_keys;
    }
    if (hook) hook(batch);
  }
  void send_mouse(std::span<const MouseEvent> events) override {
    Lock lock(d_->mu);
    d_->mouse_batches.emplace_back(events.begin(), events.end());
  }
};

class SimFileManager final : public FileManager, SimBase {
 public:
  using SimBase::SimBase;
  std::vector<fs::path> selection() override {
    Lock lock(d_->mu);
    return d_->file_manager_selection;
  }
  bool select_in_folder(const fs::path& folder, const std::vector<fs::path>& files) override {
    Lock lock(d_->mu);
    const auto& shown = d_->file_manager_folders;
    if (std::find(shown.begin(), shown.end(), folder) == shown.end()) return false;
    std::string line = core::path_to_utf8(folder) + ":";
    for (std::size_t i = 0; i < files.size(); ++i) line += (i ? ", " : " ") + core::path_to_utf8(files[i].filename());
    d_->file_manager_selected.push_back(std::move(line));
    return true;
  }
  bool show_item(const fs::path& item) override {
    Lock lock(d_->mu);
    if (!d_->file_manager_shows_items) return false;
    d_->opened.push_back("show:" + core::path_to_utf8(item));
    return true;
  }
  std::optional<ScreenBox> entry_box(const fs::path& folder, const std::string& name, const std::string& stem) override {
    Lock lock(d_->mu);
    const auto& shown = d_->file_manager_folders;
    if (std::find(shown.begin(), shown.end(), folder) == shown.end()) return std::nullopt;
    for (const std::string* key : {&name, &stem}) {
      if (auto it = d_->file_manager_boxes.find(*key); it != d_->file_manager_boxes.end()) return it->second;
    }
    return std::nullopt;
  }
};

class SimPointer final : public Pointer, SimBase {
 public:
  using SimBase::SimBase;
  PointerSample sample() override {
    Lock lock(d_->mu);
    return d_->pointer;
  }
  bool file_manager_at(int, int) override {
    Lock lock(d_->mu);
    return d_->pointer_over_file_manager;
  }
  void move_to(int x, int y) override {
    Lock lock(d_->mu);
    d_->pointer_moves.emplace_back(x, y);
    d_->pointer.x = x;
    d_->pointer.y = y;
  }
};

}  // namespace

std::unique_ptr<Input> make_sim_input(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimInput>(std::move(desktop));
}

std::unique_ptr<FileManager> make_sim_file_manager(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimFileManager>(std::move(desktop));
}

std::unique_ptr<Pointer> make_sim_pointer(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimPointer>(std::move(desktop));
}

std::unique_ptr<Clipboard> make_sim_clipboard(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimClipboard>(std::move(desktop));
}

namespace {
class SimIdle final : public IdleTime {
 public:
  explicit SimIdle(std::shared_ptr<Desktop> d) : d_(std::move(d)) {}
  std::optional<std::uint64_t> idle_ms() override {
    std::lock_guard g(d_->mu);
    return d_->idle_ms;
  }

 private:
  std::shared_ptr<Desktop> d_;
};

class SimAppList : public AppList {
 public:
  explicit SimAppList(std::shared_ptr<Desktop> d) : d_(std::move(d)) {}
  std::vector<InstalledApp> list() const override { return d_->apps; }

 private:
  std::shared_ptr<Desktop> d_;
};
}  // namespace

std::unique_ptr<IdleTime> make_sim_idle(std::shared_ptr<Desktop> desktop) { return std::make_unique<SimIdle>(desktop); }

Services make_sim_services(std::shared_ptr<Desktop> desktop) {
  Services s;
  s.paths = std::make_unique<SimPaths>(desktop);
  s.single_instance = make_native_single_instance([desktop] { return app_data_of(*desktop); });
  s.opener = std::make_unique<SimOpener>(desktop);
  s.dialogs = make_sim_dialogs(desktop);
  s.notifier = std::make_unique<SimNotifier>(desktop);
  s.autostart = std::make_unique<SimAutostart>(desktop);
  s.hotkeys = make_sim_hotkeys(desktop);
  s.tray = make_sim_tray(desktop);
  s.theme = make_sim_theme(desktop);
  s.clipboard = make_sim_clipboard(desktop);
  s.input = make_sim_input(desktop);
  s.file_manager = make_sim_file_manager(desktop);
  s.idle = make_sim_idle(desktop);
  s.data_protection = make_sim_data_protection(desktop);
  s.apps = std::make_unique<SimAppList>(desktop);
  s.windows = make_sim_windows(desktop);
  s.system = make_sim_system(desktop);
  s.trash = make_sim_trash(desktop);
  s.sound = make_sim_sound(desktop);
  return s;
}

std::unique_ptr<DataProtection> make_sim_data_protection(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<KeyedDataProtection>([desktop]() -> std::expected<std::string, std::string> {
    std::lock_guard lock(desktop->mu);
    if (desktop->protection_fails) return std::unexpected("The protection key can't be had");
    if (desktop->protection_key.empty()) desktop->protection_key = core::hash::random_bytes(core::seal::kKeyBytes);
    return desktop->protection_key;
  });
}

bool press_hotkey(Desktop& desktop, const std::string& text) {
  auto key = parse_hotkey(text);
  if (!key) return false;
  Hotkeys::Handler handler;
  {
    Lock lock(desktop.mu);
    if (!desktop.registered.contains(key->text())) return false;
    handler = desktop.hotkey_handler;
  }
  // Called without the lock: the handler may well register or unregister keys.
  if (handler) {
    handler(*key, KeyState::Pressed);
    handler(*key, KeyState::Released);
  }
  return true;
}

bool choose_tray_item(Desktop& desktop, const std::string& id) {
  Tray::MenuHandler handler;
  {
    Lock lock(desktop.mu);
    if (!desktop.tray_created) return false;
    bool known = std::any_of(desktop.tray_items.begin(), desktop.tray_items.end(),
                             [&](const TrayItem& item) { return item.id == id; });
    if (!known) return false;
    handler = desktop.tray_handler;
  }
  if (handler) handler(id);
  return true;
}

}  // namespace ostl::platform::sim
